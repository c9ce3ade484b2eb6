// SPDX-License-Identifier: MIT
// The statistical read test's scan (sra with reads, srv with read verifies):
// every track from the current cylinder on, and for each failing command the
// re-reads of its failing sector.
#include "vex/procedures/counters.h"

#include "vex/controller/controller.h"

using procedures_part::settings;

namespace {

// Errors only, and quiet: the scan reports its failures in the sector
// report, not in the engine's error lines.
constexpr std::int16_t QUIET_ERRORS_ONLY = log_level::ERRORS | log_level::QUIET;

enum class ScanOutcome { Good, Failed, Unlocated };

// Issues the scan's command. Failed leaves `error_word` and `error_sector`
// describing the failure; a read's data phase records corrected data on
// whichever block it was met. A verify has no data phase, so one that ends
// with corrected data leaves no record of where: a multi-sector verify is
// scanned again one sector at a time (Unlocated), so that the failure is
// found where it is instead of where an earlier error was; a single sector
// is its own location.
ScanOutcome scan_command(std::int16_t scan_opcode, const char* name) {
    const std::uint16_t last_error_word = error_word;
    error_word = 0;
    settings.opcode = scan_opcode;
    if (run_command(name) != -1) {
        error_word = last_error_word;
        return ScanOutcome::Good;
    }
    if (error_word == 0) {
        if (settings.block_count > 1) {
            // The block's sectors are counted again as they are read again.
            run_counters.sectors_read -= settings.block_count;
            settings.block_count = 1;
            error_word = last_error_word;
            return ScanOutcome::Unlocated;
        }
        error_word = static_cast<std::uint16_t>(at::status::CORRECTED) << 8;
        error_sector = static_cast<std::uint16_t>(settings.sector);
    }
    // The failing sector lies within the command's blocks; a register that
    // says otherwise would send the scan back over sectors already read.
    const int first = settings.sector;
    const int last = settings.sector + settings.block_count - 1;
    if (error_sector < first) error_sector = static_cast<std::uint16_t>(first);
    if (error_sector > last) error_sector = static_cast<std::uint16_t>(last);
    return ScanOutcome::Failed;
}

// Scans every track from the current cylinder to the last, the tracks of
// one cylinder head by head. A key stops the scan before the next track,
// and the cylinder moves on as if this one were done.
void scan_to_last_cylinder(ScanKind kind) {
    const bool verify = kind == ScanKind::ReadVerify;
    const std::int16_t scan_opcode = verify ? at::opcode::READ_VERIFY : at::opcode::READ;
    const char* const name = verify ? "rv" : "read";
    const std::int16_t saved_block_count = settings.block_count;

    for (; settings.cylinder < settings.cylinders; ++settings.cylinder) {
        for (settings.head = 0; settings.head < settings.heads; ++settings.head) {
            if (key_stop()) {
                ++settings.cylinder;
                return;
            }
            if (!track_is_usable(settings.cylinder, settings.head)) {
                if (verify) print_mark('.');
                continue;
            }
            settings.sector = 1;
            while (settings.sector <= settings.sectors_per_track) {
                // The opcode is set for every command: the re-reads leave the
                // read opcode behind.
                const ScanOutcome outcome = scan_command(scan_opcode, name);
                if (outcome == ScanOutcome::Unlocated) continue;
                if (outcome == ScanOutcome::Failed) {
                    statistical_reread();
                    continue;
                }
                if (!verify) print_mark('.');
                settings.sector = static_cast<std::int16_t>(settings.sector + settings.block_count);
            }
            // The re-reads read the rest of a track one sector at a time.
            settings.block_count = saved_block_count;
            if (verify) print_mark('.');
        }
    }
}

}  // namespace

void statistical_scan(ScanKind kind) {
    const ScopedSetting quiet(settings.logging_mode, QUIET_ERRORS_ONLY);
    scan_to_last_cylinder(kind);
    print_console("\n");
}
