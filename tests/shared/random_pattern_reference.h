// SPDX-License-Identifier: MIT
// vex's random pattern the plain, slow way, as the reference its table is
// held to: the shift register stepped one bit at a time.
#pragma once

#include <cstdint>

namespace random_pattern_reference {

// Eight shifts a byte, each from the high byte h of s: t = (2h ^ h) mod
// 256 and s = 2s + bit 6 of t; the byte is 4t of the eighth shift. Fills
// `count` bytes and leaves the register in `seed`.
void bit_serial_fill(std::uint16_t& seed, std::uint8_t* buffer, int count);

}  // namespace random_pattern_reference
