// SPDX-License-Identifier: MIT
// The board's ECC worked out the plain, slow way, as the reference the
// board's code is held to: the remainder by long division of the codeword,
// bit by bit, by the code's polynomial g(x) = x^56 + x^36 + x^33 + x^23 +
// x^13 + 1, and a correction found by trying every position for a burst
// of at most the span whose syndrome is the codeword's. Nothing here is
// shared with platform/ecc/ but the constants and types of ecc.h.
#pragma once

#include <cstdint>

#include "platform/ecc/ecc.h"

namespace ecc_reference {

// data(x) * x^56 mod g(x), as a 56-bit value: the 512 data bytes followed
// by 56 zero bits, divided by g(x). A codeword's bits are read MSB first,
// the first the coefficient of its highest power.
std::uint64_t remainder_of(const std::uint8_t* data);

// The 56 bits of remainder_of, high byte first.
ecc::CheckBytes compute_check(const std::uint8_t* data);

// As ecc::decode: the codeword (`data`, then `check`) divided by g(x);
// when the remainder is not zero, the burst of at most `span_bits` bits
// (spans above ecc::MAX_CORRECTABLE_BURST act as that) lying inside the
// codeword whose own remainder is the same is undone and recorded.
ecc::Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits);

}  // namespace ecc_reference
