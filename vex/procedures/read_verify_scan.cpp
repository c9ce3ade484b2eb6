// SPDX-License-Identifier: MIT
// The read-verify scan (rva): single-sector verifies from the current
// cylinder to the last, on each cylinder every head for sector 1, then every
// head for sector 2 and so on, reporting each sector that failed or needed
// correction.
#include "vex/procedures/counters.h"

#include "platform/platform.h"
#include "vex/controller/controller.h"

using procedures_part::settings;

void report_error_location() {
    // Every register is read, as the controller presents them after the
    // command; the position reported is the scan's own.
    const std::uint8_t error = platform::port_in(at::port::ERROR_R);
    platform::port_in(at::port::SECTOR_NUMBER);
    platform::port_in(at::port::CYLINDER_LOW);
    platform::port_in(at::port::CYLINDER_HIGH);
    platform::port_in(at::port::SDH);
    const std::uint8_t ending_status = platform::port_in(at::port::STATUS_R);

    if (ending_status & at::status::ERROR) {
        if (settings.log_open) {
            print_log("\n Error occurred at C: %4d  S: %4d  H: %4d", settings.cylinder, settings.sector, settings.head);
        } else {
            print_console("\n Error occurred at C: %4d  S: %4d H: %4d", settings.cylinder, settings.sector,
                          settings.head);
        }
        count_error_kinds(error);
    }
    if (ending_status & at::status::CORRECTED) {
        if (settings.log_open) {
            print_log("\n Data Corrected at C: %4d  S: %4d  H: %4d", settings.cylinder, settings.sector, settings.head);
        } else {
            print_console("\n Data Corrected at C: %4d  S: %4d  H: %4d", settings.cylinder, settings.sector,
                          settings.head);
        }
    }
}

namespace {

// Verifies the current cylinder, sector by sector and head by head. True
// when a key stopped it, at the sector and head where the key was seen.
bool verify_cylinder() {
    for (settings.sector = 1; settings.sector <= settings.sectors_per_track; ++settings.sector) {
        for (settings.head = 0; settings.head < settings.heads; ++settings.head) {
            settings.opcode = at::opcode::READ_VERIFY;
            run_command("");
            if (read_status() & (at::status::ERROR | at::status::CORRECTED)) {
                report_error_location();
                print_mark('!');
            }
            if (key_stop()) return true;
        }
    }
    return false;
}

}  // namespace

void read_verify_scan() {
    const ScopedSetting one_block(settings.block_count, 1);
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    settings.opcode = at::opcode::READ_VERIFY;
    settings.head = 0;
    settings.sector = 1;
    // One verify at the starting cylinder first, to bring the heads there.
    run_command("");

    // A stopped cylinder is marked done too, and the scan stays on it.
    for (; settings.cylinder < settings.cylinders; ++settings.cylinder) {
        const bool stopped = verify_cylinder();
        print_mark('+');
        if (stopped) return;
    }
}
