// SPDX-License-Identifier: MIT
// The board's error-correcting code (a Fire code, see ecc.cpp): 56 check
// bits (7 bytes) over the 512 data bytes of a sector, able to correct one
// burst of up to the board's span (5 or 11 bits) anywhere in the 519-byte
// codeword and to detect longer bursts rather than miscorrect them.
#pragma once

#include <array>
#include <cstdint>

namespace ecc {

inline constexpr int DATA_BYTES = 512;
inline constexpr int CHECK_BYTES = 7;
inline constexpr int CODEWORD_BYTES = DATA_BYTES + CHECK_BYTES;

using CheckBytes = std::array<std::uint8_t, CHECK_BYTES>;

// The longest burst the code is sure to correct: no two bursts of at most
// this many bits anywhere in the codeword have the same syndrome, so the
// burst a decode finds within it is the only one that explains the
// codeword. The board corrects less (its span, 5 or 11 bits) and in return
// detects longer bursts.
inline constexpr int MAX_CORRECTABLE_BURST = 12;

// A correction of a burst of `burst_bits` (1 .. MAX_CORRECTABLE_BURST)
// undoes the error that was made whenever that error was one burst of at
// most this many bits; a longer error may have been taken for it. (Fire's
// bound: correcting b bits and detecting d at once needs b + d - 1 <= 23.)
constexpr int exact_for_errors_up_to(int burst_bits) { return 24 - burst_bits; }

// The check bytes the board writes after `data` (DATA_BYTES bytes).
CheckBytes compute_check(const std::uint8_t* data);

enum class Outcome {
    Clean,          // the codeword is consistent
    Corrected,      // one burst within the span was found and undone
    Uncorrectable,  // inconsistent, and no burst within the span explains it
};

struct Decoded {
    Outcome outcome = Outcome::Clean;
    // For Corrected: the XOR pattern that undoes the burst, applied to the
    // three codeword bytes from `byte_offset` on (0 .. CODEWORD_BYTES - 1;
    // pattern bytes past the codeword's end are 0).
    std::uint16_t byte_offset = 0;
    std::array<std::uint8_t, 3> pattern{};
    // For Corrected: the burst's length, from its first wrong bit to its last.
    int burst_bits = 0;
};

// Whether the codeword (`data`, DATA_BYTES, followed by `check`) is
// consistent: what decode reports as Clean, found without changing a byte,
// so it may be asked of stored bytes in place.
bool consistent(const std::uint8_t* data, const std::uint8_t* check);

// Checks the codeword (`data`, DATA_BYTES, followed by `check`) and, when a
// single burst of at most `span_bits` explains the difference, corrects the
// codeword in place. Only the stored bytes decide. Spans above
// MAX_CORRECTABLE_BURST act as that; a span of 0 or less corrects nothing.
// With span 5 bursts of up to 19 bits, with span 11 bursts of up to 13 bits
// are always reported Uncorrectable, never miscorrected. An Uncorrectable
// codeword is left as it was.
Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits);

}  // namespace ecc
