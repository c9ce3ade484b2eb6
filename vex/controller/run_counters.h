// SPDX-License-Identifier: MIT
// The counters every controller command adds to: errors, retries, sectors
// read and written, passes, and the errors by kind; and the error word and
// sector of the last failed command.
#pragma once

#include <cstdint>

struct RunCounters {
    std::int32_t error_count = 0;
    std::int32_t retry_count = 0;
    std::int32_t sectors_read = 0;
    std::int32_t sectors_written = 0;
    std::int32_t pass_count = 0;
};

extern RunCounters run_counters;

enum ErrorKind : int {
    BadBlock = 0,
    UncorrectableData = 1,
    Bit5Error = 2,
    IdNotFound = 3,
    Bit3Error = 4,
    AbortedCommand = 5,
    Track0Error = 6,
    DamNotFound = 7,
    DataCorrected = 8,
    RetriesOnIdFields = 9,
    DataCompareErrors = 16,
};

inline constexpr int ERROR_KIND_COUNT = 17;

struct ErrorKindEntry {
    std::int32_t count;
    const char* name;
};

extern ErrorKindEntry ErrorKindTable[ERROR_KIND_COUNT];

extern bool suppress_error_count;
// The error word of a failed command: the ending status in the upper byte,
// the error register in the lower.
extern std::uint16_t error_word;
extern std::uint16_t error_sector;
// The status register's corrected-data bit, as it stands in an error word.
inline constexpr std::uint16_t CORRECTED_WORD = 0x0400;
// Added to a word given to count_error_kinds: its names are printed, nothing
// is counted.
inline constexpr std::uint16_t PRINT_ONLY_WORD = 0x8000;
