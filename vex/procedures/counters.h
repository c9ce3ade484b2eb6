// SPDX-License-Identifier: MIT
// vex test procedures: the run counters, error kinds and re-read
// statistics shared by every test, the run summary, and the long
// procedures (test-all, write/read compare, statistical read and report,
// precompensation probe, pass loop, read-verify scan).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Counters.
// ---------------------------------------------------------------------------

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

enum MatrixRow : int { Damnf = 0, Idnf = 1, Cecc = 2, Uecc = 3 };

struct RereadStatistics {
    std::int32_t initial_errors = 0;
    std::int32_t reread_errors = 0;
    std::int32_t sectors_reread = 0;
    std::int32_t max_successive_failures = 0;
    double max_failure_percent = 0.0;
    std::int32_t initial_breakdown[9] = {};
    std::int32_t reread_matrix[4][9] = {};
};

extern RereadStatistics reread_statistics;

void reset_counters();
void print_run_summary();

// ---------------------------------------------------------------------------
// Test procedures.
// ---------------------------------------------------------------------------

enum class ScanKind { Read, ReadVerify };

void test_all();
int write_read_test();
void compare_block();
void retry_check(std::int16_t result, bool classify_id_retries);
void statistical_scan(ScanKind kind);
void statistical_reread();
void count_initial_kinds(std::uint16_t word);

// The tally of the re-reads of one failing sector: successes, failures and
// how the failures ran in series.
struct RereadTally {
    std::int32_t attempts = 0;
    std::int32_t successes = 0;
    std::int32_t failures = 0;
    std::int32_t run = 0;           // failures in a row, back to 0 on a success
    std::int32_t counting_run = 0;  // the same, started again after each run over 8
    std::int32_t longest_run = 0;
    std::int32_t long_runs = 0;  // runs of more than 8 failures
};

// Adds one re-read's outcome to the tally (not to its attempts).
void tally_reread(RereadTally& tally, bool failed);
void count_reread_kinds(std::uint16_t initial_word, std::uint16_t reread_word);
void print_statistics_report();
void precomp_probe();
void pass_loop();
void read_verify_scan();
void report_error_location();
