// SPDX-License-Identifier: MIT
// The statistical read test's tallies of error kinds: the initial errors by
// kind, and the failed re-reads by the kind of the sector's initial error and
// the kind of their own error.
#include "vex/procedures/counters.h"

#include "platform/at_controller.h"

namespace {

// Adds one to the entries of `kinds` that the word holds: error-register bit
// b is kind 7 - b, the corrected-data bit is DataCorrected.
void add_kinds(std::uint16_t word, std::int32_t (&kinds)[9]) {
    for (int bit = 7; bit >= 0; --bit) {
        if (word & (1u << bit)) kinds[7 - bit] += 1;
    }
    if (word & CORRECTED_WORD) kinds[DataCorrected] += 1;
}

}  // namespace

void count_initial_kinds(std::uint16_t word) { add_kinds(word, reread_statistics.initial_breakdown); }

void count_reread_kinds(std::uint16_t initial_word, std::uint16_t reread_word) {
    // The weightier initial error names the row: uncorrectable data over
    // corrected data, over a missing ID, over a missing data mark.
    int row = -1;
    if (initial_word & at::error_bit::DAM_NOT_FOUND) row = Damnf;
    if (initial_word & at::error_bit::ID_NOT_FOUND) row = Idnf;
    if (initial_word & CORRECTED_WORD) row = Cecc;
    if (initial_word & at::error_bit::UNCORRECTABLE) row = Uecc;
    if (row < 0) return;
    add_kinds(reread_word, reread_statistics.reread_matrix[row]);
}
