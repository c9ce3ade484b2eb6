// SPDX-License-Identifier: MIT
#include "tests/shared/random_pattern_reference.h"

namespace random_pattern_reference {

// Feedback is bit 14 of s XOR bit 13, so a zero seed stays zero and fills zeros. From 0x2000, h is
// 0x20, t 0x60 and s becomes 0x4001.
void bit_serial_fill(std::uint16_t& seed, std::uint8_t* buffer, int count) {
    std::uint16_t s = seed;
    for (int i = 0; i < count; ++i) {
        unsigned t = 0;
        for (int shift = 0; shift < 8; ++shift) {
            const unsigned h = s >> 8;
            t = ((h * 2) ^ h) & 0xFF;
            s = static_cast<std::uint16_t>(s * 2 + ((t >> 6) & 1));
        }
        buffer[i] = static_cast<std::uint8_t>(t * 4);
    }
    seed = s;
}

}  // namespace random_pattern_reference
