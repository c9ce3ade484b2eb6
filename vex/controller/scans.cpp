// SPDX-License-Identifier: MIT
// The whole-drive scans: a timed read (ra) or a write (wa) at every block
// position of every usable track from the current cylinder to the last.
#include "vex/controller/controller.h"

using controller_part::settings;

std::int16_t min_poll_count = 0x7FFF;
std::int16_t max_poll_count = 0;

namespace {

// The step of the read-all scan: the same place read twice, the second read timed.
void timed_read() {
    // The first read brings the heads onto the track; only the second one,
    // which finds them there, is timed. Its errors are the ones that count.
    suppress_error_count = true;
    settings.opcode = at::opcode::READ;
    run_command("read");
    suppress_error_count = false;

    settings.opcode = at::opcode::READ;
    const std::int16_t result = run_command("read");
    if (result < min_poll_count) min_poll_count = result;
    if (result > max_poll_count) max_poll_count = result;
    retry_check(result, IdRetries::Ignore);
}

// Runs `step` at sector 1, 1 + block_count, ... of every usable track from
// the current cylinder on; the geometry is taken once at the start. After
// each step a typed line stops the scan where it is (the line is read and
// dropped). A scan that runs out leaves `cylinder` at `cylinders`.
template <typename Step>
void scan_drive(Step step) {
    const std::int16_t cylinders = settings.cylinders;
    const std::int16_t heads = settings.heads;
    const std::int16_t sectors_per_track = settings.sectors_per_track;
    for (; settings.cylinder < cylinders; settings.cylinder += 1) {
        for (settings.head = 0; settings.head < heads; settings.head += 1) {
            if (!track_is_usable(settings.cylinder, settings.head)) continue;
            for (settings.sector = 1; settings.sector <= sectors_per_track; settings.sector += settings.block_count) {
                step();
                if (key_stop()) return;
            }
        }
    }
}

}  // namespace

void read_all_scan() {
    min_poll_count = 0x7FFF;
    max_poll_count = 0;
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    scan_drive([] { timed_read(); });
    if (errors_only.saved() == log_level::ALL) {
        print_console("\nCurrent Timer Value is: %3d\n", settings.retry_timer);
        print_console("Minimum Retry Loop Count Was: %3d\n", min_poll_count);
        print_console("Maximum Retry Loop Count Was: %3d\n", max_poll_count);
    }
    print_console("\n");
}

void write_all_scan() {
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    settings.opcode = at::opcode::WRITE;
    scan_drive([] {
        run_command("write");
        print_mark('.');
    });
    print_console("\n");
}
