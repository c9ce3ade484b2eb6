// SPDX-License-Identifier: MIT
// The butterfly seek test: pairs of seeks from cylinder i to cylinder
// last - i, long at the ends of the run and short in the middle.
#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/controller/engine_waits.h"

using controller_part::settings;

namespace {

// Waits until the drive is ready with its heads settled, reading the
// status port directly. False, with a message, when the drive never gets
// there within the engine's wait bound.
bool wait_for_seek_complete() {
    constexpr std::uint8_t settled = at::status::READY | at::status::SEEK_COMPLETE;
    if (platform::port_poll_until(at::port::STATUS_R, platform::StatusCondition::bits_are(settled, settled),
                                  WAIT_LIMIT_READS)
            .met)
        return true;
    print_both("seek ERROR - Controller Timeout\n");
    return false;
}

}  // namespace

void seek_test() {
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    settings.opcode = at::opcode::SEEK;
    settings.sector = 1;
    settings.head = 0;
    const std::int32_t last = settings.cylinders - 1;
    for (std::int32_t i = 0; i < last; ++i) {
        if (!wait_for_seek_complete()) break;
        settings.cylinder = static_cast<std::int16_t>(i);
        run_command("seek");
        settings.cylinder = static_cast<std::int16_t>(last - i);
        if (!wait_for_seek_complete()) break;
        run_command("seek");
        if (key_stop()) break;
        print_mark('.');
    }
    print_console("\n");
}
