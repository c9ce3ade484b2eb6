// SPDX-License-Identifier: MIT
// The controller reset: the reset bit of the fixed-disk control register
// on, then off, then a bounded wait for the board to finish its
// self-test.
#include "platform/platform.h"
#include "vex/controller/controller.h"

namespace {

// 55000 turns of the countdown make at most 54 999 status reads.
inline constexpr int RESET_COUNTDOWN = 55000;

// A short spin between the writes to the control register. The board
// latches the reset bit on the write itself, so the pause only keeps the
// two writes apart as the AT interface asks; it touches no port.
void reset_pause(int counts) {
    volatile int turns = 0;
    while (turns < counts) turns = turns + 1;
}

}  // namespace

void reset_controller() {
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_ASSERTED);
    reset_pause(5);
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_RELEASED);
    reset_pause(10);

    const platform::PollResult wait = platform::port_poll_until(
        at::port::STATUS_R, platform::StatusCondition::bits_are(at::status::BUSY, 0), RESET_COUNTDOWN - 1);
    if (!wait.met) {
        print_text("Controller Reset Timeout\n");
        return;
    }
    if (platform::port_in(at::port::ERROR_R) == at::NO_ERROR_CODE) {
        print_console("Controller Reset Correctly\n");
    } else {
        print_console("Controller Completion Code %02x\n", platform::port_in(at::port::ERROR_R));
    }
}
