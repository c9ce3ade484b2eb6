// SPDX-License-Identifier: MIT
// The data patterns of the surface test. Drives of 17 sectors or fewer per
// track (MFM density) get set A, denser drives (RLL, ESDI) set B. Each set
// writes a pattern, clears with zeros, writes the pattern again and ends with
// a repeating group of mixed bit runs; every phase ends with a verify.
#pragma once

#include <cstdint>

#include "velta/velta.h"

namespace velta {

inline constexpr int MAX_PATTERN_BYTES = 5;
inline constexpr int SURFACE_PHASES = 4;
inline constexpr int SET_A_MAX_SECTORS = 17;

struct SurfacePhase {
    std::uint8_t pattern[MAX_PATTERN_BYTES] = {};
    int pattern_length = 1;
    int writes = 1;  // writes of the cylinder before its verify
};

struct SurfacePhaseSet {
    SurfacePhase phases[SURFACE_PHASES];
};

const SurfacePhaseSet& surface_phase_set(int sectors);

// Fills the 512 bytes of a block with the pattern repeated from byte 0.
void fill_pattern(const SurfacePhase& phase, FormatTable& buffer);

}  // namespace velta
