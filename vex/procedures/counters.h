// SPDX-License-Identifier: MIT
// vex test procedures, the layer between the shell and the controller: the
// re-read statistics, the counters' reset and the run summary, and the long
// procedures (test-all, write/read compare, statistical read and report,
// precompensation probe, pass loop, read-verify scan).
#pragma once

#include <cstdint>

#include "vex/controller/controller.h"
#include "vex/procedures/procedure_settings.h"

// ---------------------------------------------------------------------------
// Re-read statistics, the counters' reset and the run summary.
// ---------------------------------------------------------------------------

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
