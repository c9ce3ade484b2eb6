// SPDX-License-Identifier: MIT
// The write/read data compare test (rt): write a pattern to each sector,
// read it back twice and compare; a command whose busy time is longer than
// the retry timer counts as a retry.
#include "vex/procedures/counters.h"

#include "platform/platform.h"
#include "vex/controller/controller.h"

using procedures_part::settings;

namespace {

// The operator looks at the report and presses Enter to go on. The wait
// ends with the end of input too: no key can come any more, and waiting
// for one would hang the test.
void wait_for_operator() { platform::read_line(scratch_line, sizeof scratch_line); }

void report_compare_error(int length) {
    print_text("\nData Compare Error\n");
    if (settings.logging_mode != log_level::ERRORS) return;
    dump_registers();
    print_text("Data Pattern Written\n");
    dump_buffer(length, write_buffer);
    print_text("\nData Pattern Read\n");
    dump_buffer(length, read_buffer);
    ErrorKindTable[DataCompareErrors].count += 1;
    if (settings.stop_on_error) wait_for_operator();
}

}  // namespace

void compare_block() {
    current_buffer = write_buffer;
    settings.opcode = at::opcode::WRITE;
    std::int16_t result = run_command("write");
    if (result != -1) {
        current_buffer = read_buffer;
        settings.opcode = at::opcode::READ;
        result = run_command("read");
    }
    // The second read shows whether the first was helped by a retry that
    // the data no longer needs.
    if (result != -1) {
        current_buffer = read_buffer;
        settings.opcode = at::opcode::READ;
        result = run_command("read");
    }
    if (result != -1) {
        const int length = settings.block_count * settings.sector_size;
        if (compare_bytes(read_buffer, write_buffer, length) >= 0) report_compare_error(length);
    }
    retry_check(result, IdRetries::Count);
}

namespace {

// Compares every usable track from the current cylinder to the last. True
// when a key stopped it: the head and sector stay where the key was seen,
// and only the cylinder moves on.
bool compare_to_last_cylinder() {
    for (; settings.cylinder < settings.cylinders; ++settings.cylinder) {
        for (settings.head = 0; settings.head < settings.heads; ++settings.head) {
            if (!track_is_usable(settings.cylinder, settings.head)) continue;
            for (settings.sector = 1; settings.sector <= settings.sectors_per_track; ++settings.sector) {
                if (key_stop()) {
                    ++settings.cylinder;
                    return true;
                }
                compare_block();
            }
        }
    }
    return false;
}

}  // namespace

int write_read_test() {
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    // Pattern 0 would send whatever the write buffer holds; the test wants
    // data that changes from sector to sector.
    if (settings.pattern == 0) settings.pattern = 7;
    const bool stopped = compare_to_last_cylinder();
    print_console("\n");
    return stopped ? 1 : 0;
}
