// SPDX-License-Identifier: MIT
// The re-reads of one failing sector of the statistical read test: up to
// `sret` single-sector reads or `stime` seconds, with the tally of
// successes, failures and failure runs, and the sector report.
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"

using procedures_part::settings;

namespace {

// A run of failures longer than this many re-reads in a row is counted.
constexpr std::int32_t LONG_RUN = 8;

// The four error kinds the sector report breaks the re-reads down by, in
// the report's order.
constexpr ErrorKind REPORTED_KINDS[4] = {DamNotFound, IdNotFound, DataCorrected, UncorrectableData};

// Seconds since midnight.
std::int32_t seconds_of_day() {
    const platform::TimeOfDay now = platform::time_of_day();
    return now.hours * 3600 + now.minutes * 60 + now.seconds;
}

// A share of the attempts in percent; with no attempt made there is no
// share, and the report shows 0.0.
double percent_of_attempts(std::int32_t count, std::int32_t attempts) {
    return attempts == 0 ? 0.0 : count * 100.0 / attempts;
}

// Where a sector report goes. The log's report differs from the console's
// in a few blanks.
enum class ReportTo { Console, Log };

// One line of the sector report.
__attribute__((format(printf, 2, 3))) void report_line(ReportTo to, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (to == ReportTo::Log) {
        vprint_log(format, args);
    } else {
        std::vprintf(format, args);
    }
    va_end(args);
}

// The new counts of REPORTED_KINDS during the re-reads.
struct KindCounts {
    std::int32_t counts[4] = {};
};

void print_sector_report(const RereadTally& tally, const KindCounts& kinds, ReportTo to) {
    const bool to_log = to == ReportTo::Log;
    const long attempts = tally.attempts;
    const double success_percent = percent_of_attempts(tally.successes, tally.attempts);
    const double failure_percent = percent_of_attempts(tally.failures, tally.attempts);

    report_line(to, to_log ? "%3ld Reads Attempted\n" : "%3ld  Reads Attempted\n", attempts);
    report_line(to, to_log ? "%3ld Successful Reads    %4.1f %%\n" : "%3ld  Successful Reads\t    %4.1f %%\n",
                static_cast<long>(tally.successes), success_percent);
    report_line(to, to_log ? "%3ld UN-Successful Reads %4.1f %%\n" : "%3ld  UN-Successful Reads   %4.1f %%\n",
                static_cast<long>(tally.failures), failure_percent);
    report_line(to, "This sector had a maximum of %3ld Successive Failures\n", static_cast<long>(tally.longest_run));
    report_line(to, "This sector exceeded 8 successive failures %3ld times\n", static_cast<long>(tally.long_runs));
    report_line(to, "Error Breakdown:\n");
    report_line(to, to_log ? "\t %s\t Reads\n" : "\t %s\tReads\n", "%");
    report_line(to, "\t %5.1f\t%3ld - Successful Reads\n", success_percent, static_cast<long>(tally.successes));

    static constexpr const char* KIND_LINES[4] = {
        "\t %5.1f\t%3ld - Data Address Mark Not Found\n",
        "\t %5.1f\t%3ld - ID Not Found Errors\n",
        "\t %5.1f\t%3ld - Correctable Data Errors\n",
        "\t %5.1f\t%3ld - UN-Correctable Data Errors\n",
    };
    for (int k = 0; k < 4; ++k) {
        const std::int32_t count = kinds.counts[k];
        if (count == 0) continue;
        report_line(to, KIND_LINES[k], percent_of_attempts(count, tally.attempts), static_cast<long>(count));
    }
}

}  // namespace

void tally_reread(RereadTally& tally, bool failed) {
    if (failed) {
        tally.failures += 1;
        tally.run += 1;
        // The failure after a counted run of 8 counts that run and starts the
        // counting again.
        if (tally.counting_run >= LONG_RUN) {
            tally.long_runs += 1;
            tally.counting_run = 0;
        } else {
            tally.counting_run += 1;
        }
    } else {
        tally.successes += 1;
        if (tally.counting_run >= LONG_RUN) tally.long_runs += 1;
        tally.run = 0;
        tally.counting_run = 0;
    }
    if (tally.run > tally.longest_run) tally.longest_run = tally.run;
}

void statistical_reread() {
    // The engine counted the whole block as read; the sectors after the one
    // that failed were not.
    run_counters.sectors_read += error_sector - settings.sector + 1 - settings.block_count;

    reread_statistics.initial_errors += 1;
    count_initial_kinds(error_word);
    if (settings.sret == 0) {
        settings.sector = static_cast<std::int16_t>(settings.sector + settings.block_count);
        return;
    }

    std::int32_t snapshot[4];
    for (int k = 0; k < 4; ++k) snapshot[k] = ErrorKindTable[REPORTED_KINDS[k]].count;
    settings.block_count = 1;
    settings.sector = static_cast<std::int16_t>(error_sector);

    print_text("\n\n********************************************\n");
    print_text("\nInitial Error(s) ");
    {
        // The scan's quiet level would hide the names.
        const ScopedSetting names_shown(settings.logging_mode, log_level::NORMAL);
        count_error_kinds(static_cast<std::uint16_t>(error_word | PRINT_ONLY_WORD));
    }
    print_both(" at C:%-2d S:%-2d H:%-2d\n", settings.cylinder, settings.sector, settings.head);

    const std::uint16_t initial_word = error_word;
    const std::int32_t start_time = seconds_of_day();
    RereadTally tally;
    while (tally.attempts < settings.sret) {
        reread_statistics.sectors_reread += 1;
        settings.opcode = at::opcode::READ;
        const bool failed = run_command("read") == -1;
        tally_reread(tally, failed);
        if (failed) {
            reread_statistics.reread_errors += 1;
            count_reread_kinds(initial_word, error_word);
        }
        if (tally.longest_run > reread_statistics.max_successive_failures) {
            reread_statistics.max_successive_failures = tally.longest_run;
        }
        // Past midnight the clock starts again from 0; the time limit then
        // no longer ends the re-reads, only their number does.
        const std::int32_t elapsed = seconds_of_day() - start_time;
        tally.attempts += 1;
        if (elapsed > settings.stime) break;
    }

    KindCounts kinds;
    for (int k = 0; k < 4; ++k) kinds.counts[k] = ErrorKindTable[REPORTED_KINDS[k]].count - snapshot[k];
    const double failure_percent = percent_of_attempts(tally.failures, tally.attempts);
    if (failure_percent > reread_statistics.max_failure_percent)
        reread_statistics.max_failure_percent = failure_percent;

    print_sector_report(tally, kinds, ReportTo::Console);
    if (settings.log_open) print_sector_report(tally, kinds, ReportTo::Log);
    settings.sector = static_cast<std::int16_t>(settings.sector + 1);
}
