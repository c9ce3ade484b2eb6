// SPDX-License-Identifier: MIT
// The counters' reset and the run summary.
#include "vex/procedures/counters.h"

using procedures_part::settings;

RereadStatistics reread_statistics;

void reset_counters() {
    run_counters = RunCounters{};
    for (ErrorKindEntry& kind : ErrorKindTable) kind.count = 0;
    reread_statistics = RereadStatistics{};
}

void print_run_summary() {
    print_text(settings.title);
    print_both("\n%-3ld Errors and %3ld Retries\n", static_cast<long>(run_counters.error_count),
               static_cast<long>(run_counters.retry_count));

    // Any kind counted brings the heading; asking for any count rather than
    // a sum keeps large counts from adding up to a wrong answer.
    bool kinds_counted = false;
    for (const ErrorKindEntry& kind : ErrorKindTable) kinds_counted = kinds_counted || kind.count != 0;
    if (kinds_counted) {
        print_text("The Following Controller ERRORS Were Encountered\n\n");
        for (const ErrorKindEntry& kind : ErrorKindTable) {
            if (kind.count != 0) print_both("%3ld - %s\n", static_cast<long>(kind.count), kind.name);
        }
    }
    print_both("After Reading %3ld Sectors and Writing %3ld Sectors\n", static_cast<long>(run_counters.sectors_read),
               static_cast<long>(run_counters.sectors_written));
}
