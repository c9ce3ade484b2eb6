// SPDX-License-Identifier: MIT
// The retry timer: a command whose busy-poll count is above it needed
// controller retries, and its calibration, the count of a clean re-read of
// one sector and half as much again, which separates a read that needed no
// controller retry from one that took an extra revolution.
#include "vex/controller/controller.h"

using controller_part::settings;

namespace {

inline constexpr int TIMED_READS = 50;
// Larger than any clean read's count, so the first timed read sets it.
inline constexpr std::int16_t CALIBRATION_START = 20000;

}  // namespace

void calibrate_retry_timer() {
    if (settings.retry_timer != 0) return;
    const ScopedSetting no_delay(settings.delay, 0);
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    settings.retry_timer = CALIBRATION_START;

    settings.opcode = at::opcode::WRITE;
    run_command("write");
    for (int i = 0; i < TIMED_READS; ++i) {
        // Only the second read of each pair is timed: it starts right after
        // a read of the same sector, so every timed read meets the drive in
        // the same state.
        settings.opcode = at::opcode::READ;
        run_command("read");
        settings.opcode = at::opcode::READ;
        const std::int16_t t = run_command("read");
        if (t < settings.retry_timer) settings.retry_timer = t;
    }
    settings.retry_timer = static_cast<std::int16_t>(settings.retry_timer + settings.retry_timer / 2);
}

void retry_check(std::int16_t result, IdRetries id_retries) {
    if (result <= settings.retry_timer) {
        print_mark('.');
        return;
    }
    print_mark('!');
    run_counters.retry_count += 1;
    if (id_retries == IdRetries::Ignore) return;
    // A command that took retries and still ended clean was retried before
    // its data was found: the controller was hunting for the ID field.
    if ((read_status() & (at::status::ERROR | at::status::CORRECTED)) == 0) {
        ErrorKindTable[RetriesOnIdFields].count += 1;
    }
}
