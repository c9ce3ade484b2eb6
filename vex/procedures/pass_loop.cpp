// SPDX-License-Identifier: MIT
// The pass loop (ltt): the write/read compare test over the whole drive,
// pass after pass with controller retries disabled, until a key stops it.
#include "vex/procedures/counters.h"

using procedures_part::settings;

void pass_loop() {
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    // Without the controller's own retries every marginal sector shows.
    const ScopedSetting retries_off(settings.retries_disabled, 1);
    settings.block_count = 1;
    print_console("Block size reset to 1\n");

    for (;;) {
        print_console("PASS: %5ld\n", static_cast<long>(run_counters.pass_count));
        const std::int32_t written_before = run_counters.sectors_written;
        if (write_read_test() != 0) break;
        // A pass that had no sector to test (every track skipped, or no
        // cylinder left) never looked for a key; without this look the loop
        // could not be stopped.
        if (run_counters.sectors_written == written_before && key_stop()) break;
        settings.cylinder = 0;
        settings.head = 0;
        settings.sector = 1;
        run_counters.pass_count += 1;
    }
    print_both("Stopped in Pass: %3ld at C: %2d S: %2d H: %2d\n", static_cast<long>(run_counters.pass_count),
               settings.cylinder, settings.sector, settings.head);
    print_run_summary();
}
