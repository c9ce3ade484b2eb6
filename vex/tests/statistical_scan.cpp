// The statistical read test's scan (sra with reads, srv with read verifies):
// every track from the current cylinder on, and for each failing command the
// re-reads of its failing sector.
#include "vex/tests/counters.h"

#include "vex/controller/controller.h"
#include "vex/shell/settings.h"

namespace {

// Errors only, and quiet: the scan reports its failures in the sector
// report, not in the engine's error lines.
constexpr std::int16_t QUIET_ERRORS_ONLY = 0x0C;

}  // namespace

void statistical_scan(ScanKind kind) {
    const bool verify = kind == ScanKind::ReadVerify;
    const std::int16_t scan_opcode = verify ? opcode::READ_VERIFY : opcode::READ;
    const char* const name = verify ? "rv" : "read";

    const std::int16_t saved_logging_mode = settings.logging_mode;
    settings.logging_mode = QUIET_ERRORS_ONLY;
    const std::int16_t saved_block_count = settings.block_count;
    bool stopped = false;

    for (; settings.cylinder < settings.cylinders && !stopped; ++settings.cylinder) {
        for (settings.head = 0; settings.head < settings.heads; ++settings.head) {
            if (key_stop()) {
                stopped = true;
                break;
            }
            if (!track_is_usable(settings.cylinder, settings.head)) {
                if (verify) print_console(".");
                continue;
            }
            settings.sector = 1;
            while (settings.sector <= settings.sectors_per_track) {
                // Set for every command: the re-reads leave the read opcode.
                settings.opcode = scan_opcode;
                if (run_command(name) == -1) {
                    statistical_reread();
                    continue;
                }
                if (!verify) print_console(".");
                settings.sector = static_cast<std::int16_t>(settings.sector + settings.block_count);
            }
            // The re-reads read the rest of a track one sector at a time.
            settings.block_count = saved_block_count;
            if (verify) print_console(".");
        }
    }
    print_console("\n");
    settings.logging_mode = saved_logging_mode;
}
