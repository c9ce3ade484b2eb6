// SPDX-License-Identifier: MIT
// The copy of a sector's bytes on the read and write paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

// Copies N bytes (N >= 16, fixed) in 16-byte pieces, the last one
// overlapping the one before where N is not a multiple of 16. A plain
// memcpy of such a size becomes a string move, whose start-up costs more
// than the copy of a sector itself.
template <std::size_t N>
inline void copy_sector_bytes(std::uint8_t* dst, const std::uint8_t* src) {
    static_assert(N >= 16);
#pragma GCC unroll 64
    for (std::size_t i = 0; i + 16 <= N; i += 16) std::memcpy(dst + i, src + i, 16);
    if constexpr (N % 16 != 0) std::memcpy(dst + N - 16, src + N - 16, 16);
}

}  // namespace sim
