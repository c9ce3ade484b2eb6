// SPDX-License-Identifier: MIT
// The remainder behind the board's check bytes and syndromes: data(x) *
// x^56 mod g(x) over the 512 data bytes of a sector (see ecc.cpp for g and
// the bit order), as a 56-bit value. Three ways to compute the same value,
// chosen at run time: carry-less multiplication, on 256-bit registers or on
// 128-bit ones, where the CPU has it, table lookups everywhere else.
#pragma once

#include <cstdint>

namespace ecc::remainder {

// The remainder by the fastest way this CPU offers; an all-zero sector
// answers 0 (the code is linear) without any arithmetic.
std::uint64_t of(const std::uint8_t* data);

// Four interleaved table-driven streams; runs on every CPU.
std::uint64_t by_tables(const std::uint8_t* data);

// Whether this CPU can run by_clmul.
bool clmul_supported();

// PCLMULQDQ folding; call only when clmul_supported().
std::uint64_t by_clmul(const std::uint8_t* data);

// Whether this CPU can run by_wide_clmul.
bool wide_clmul_supported();

// The same folding on 256-bit registers (AVX2 and VPCLMULQDQ); call only
// when wide_clmul_supported().
std::uint64_t by_wide_clmul(const std::uint8_t* data);

}  // namespace ecc::remainder
