// SPDX-License-Identifier: MIT
// The board's ECC as it was first written: one slice-by-8 chain for the
// remainder, then error trapping. Kept unchanged so that the tests can hold
// the faster remainder to the very same results, and the benchmarks can
// show both side by side.
#pragma once

#include <cstdint>

#include "platform/ecc/ecc.h"

namespace ecc_reference {

// data(x) * x^56 mod g(x), as a 56-bit value.
std::uint64_t remainder_of(const std::uint8_t* data);

ecc::CheckBytes compute_check(const std::uint8_t* data);

ecc::Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits);

}  // namespace ecc_reference
