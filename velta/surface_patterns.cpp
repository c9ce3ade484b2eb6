// SPDX-License-Identifier: MIT
#include "velta/surface_patterns.h"

namespace velta {

namespace {

// Each row gives the pattern bytes, their count and the writes before the verify; too large a
// count would bring in zero filler.
const SurfacePhaseSet SET_A = {{
    {{0xAA}, 1, 3},
    {{0x00}, 1, 1},
    {{0xAA}, 1, 3},
    {{0xDB, 0x6D, 0xB6}, 3, 3},
}};

const SurfacePhaseSet SET_B = {{
    {{0x33}, 1, 3},
    {{0x00}, 1, 1},
    {{0x33}, 1, 3},
    {{0x5A, 0xB6, 0xB5, 0xAB, 0x6B}, 5, 3},
}};

}  // namespace

const SurfacePhaseSet& surface_phase_set(int sectors) { return sectors <= SET_A_MAX_SECTORS ? SET_A : SET_B; }

void fill_pattern(const SurfacePhase& phase, FormatTable& buffer) {
    // Neither 3 nor 5 divides 512, so a longer group's last copy is cut after two bytes.
    for (int i = 0; i < BLOCK_BYTES; ++i) buffer.bytes[i] = phase.pattern[i % phase.pattern_length];
}

}  // namespace velta
