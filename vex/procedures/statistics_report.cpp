// SPDX-License-Identifier: MIT
// The statistical error report (ses): the initial and re-read error counts
// and rates in bits per error, the initial errors by kind, the matrix of
// later re-read errors by the kind of the initial one, and the two maxima.
#include "vex/procedures/counters.h"

using procedures_part::settings;

namespace {

// Every sector counts as 512 bytes here, whatever the sector size setting:
// the rates compare drives, not formats.
constexpr double BITS_PER_SECTOR = 512.0 * 8.0;

// Bits read per error. With no error counted there is no rate to give, and
// the report shows 0.0 rather than dividing by zero.
double bits_per_error(double sectors, std::int32_t errors) {
    return errors == 0 ? 0.0 : sectors * BITS_PER_SECTOR / errors;
}

// A kind's share of the initial errors in percent; 0.0 with none.
double share_of_initial_errors(std::int32_t count) {
    const std::int32_t errors = reread_statistics.initial_errors;
    return errors == 0 ? 0.0 : count * 100.0 / errors;
}

// The columns of each matrix row and the kinds of the breakdown, in the
// report's order.
constexpr ErrorKind SHOWN_KINDS[4] = {DamNotFound, IdNotFound, DataCorrected, UncorrectableData};

void print_breakdown(void (*print)(const char*, ...)) {
    static constexpr const char* LINES[4] = {
        "\t %3.1f\t%3ld\tData Address Mark Not Found\n",
        "\t %3.1f\t%3ld\tID Not Found\n",
        "\t %3.1f\t%3ld\tCorrectable Data\n",
        "\t %3.1f\t%3ld\tUn-Correctable Data\n\n",
    };
    for (int k = 0; k < 4; ++k) {
        const std::int32_t count = reread_statistics.initial_breakdown[SHOWN_KINDS[k]];
        print(LINES[k], share_of_initial_errors(count), static_cast<long>(count));
    }
}

void print_reread_counts(void (*print)(const char*, ...)) {
    const RereadStatistics& s = reread_statistics;
    print("%3ld Statistical Re-read Errors after Re-reading %3ld Sectors\n", static_cast<long>(s.reread_errors),
          static_cast<long>(s.sectors_reread));
    print("Error Rate ( re-reads ) is %-8.1e Bits/Error \n", bits_per_error(s.sectors_reread, s.reread_errors));
}

// `last_row` is the format of the Uecc row, whose line end differs between
// the console and the log.
void print_matrix_rows(void (*print)(const char*, ...), const char* last_row) {
    const char* const rows[4] = {
        "\t\tDamnf\t%-3ld\t%-3ld\t%-3ld\t%-3ld\n",
        "Initial\t\tIdnf\t%-3ld\t%-3ld\t%-3ld\t%-3ld\n",
        "Errors\t\tCecc\t%-3ld\t%-3ld\t%-3ld\t%-3ld\n",
        last_row,
    };
    for (int row = 0; row < 4; ++row) {
        const std::int32_t* cells = reread_statistics.reread_matrix[row];
        print(rows[row], static_cast<long>(cells[SHOWN_KINDS[0]]), static_cast<long>(cells[SHOWN_KINDS[1]]),
              static_cast<long>(cells[SHOWN_KINDS[2]]), static_cast<long>(cells[SHOWN_KINDS[3]]));
    }
}

void print_maxima(void (*print)(const char*, ...)) {
    print("\nThe maximum number of sucessive re-read errors was %3ld\n",
          static_cast<long>(reread_statistics.max_successive_failures));
    print("The maximum percentage of re-read failures was %3.1f\n", reread_statistics.max_failure_percent);
}

}  // namespace

void print_statistics_report() {
    const RereadStatistics& s = reread_statistics;
    // The re-reads are counted among the sectors read; the initial reading
    // is what is left.
    const std::int32_t initial_sectors = run_counters.sectors_read - s.sectors_reread;
    const double initial_rate = bits_per_error(initial_sectors, s.initial_errors);

    print_both("%3ld Initial Errors After Reading %3ld Sectors\n", static_cast<long>(s.initial_errors),
               static_cast<long>(initial_sectors));
    print_console("Error Rate ( initial errors ) is  %-8.1e Bits/Error \n", initial_rate);
    print_log("Error Rate ( initial errors ) is %-8.1e Bits/Error \n", initial_rate);
    print_text("\n\tError Breakdown\t% \tErrors\n");

    print_breakdown(print_console);
    print_reread_counts(print_console);
    print_console("\n\t\t\tSubsequent Re-Read Errors\n");
    print_console("\t\t\tDamnf\tIdnf\tCecc\tUecc\n");
    print_matrix_rows(print_console, "\t\tUecc\t%-3ld\t%-3ld\t%-3ld\t%-3ld\n");
    print_maxima(print_console);

    if (!settings.log_open) return;
    print_breakdown(print_log);
    print_reread_counts(print_log);
    print_log("%3ld Statistical Retry Errors\n", static_cast<long>(s.reread_errors));
    print_log("\n\t\t\tSubsequent Re-Read Errors\n");
    print_log("\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n");
    print_matrix_rows(print_log, "\t\tUecc\t%-3ld\t%-3ld\t%-3ld\t%-3ld\n\n");
    print_maxima(print_log);
}
