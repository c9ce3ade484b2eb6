// The controller reset: the reset bit of the fixed-disk control register
// on, then off, then a bounded wait for the board to finish its
// self-test.
#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/shell/settings.h"

namespace {

// 0x04 is the reset bit; 0x08 and the low bits stay as the AT BIOS sets
// them.
inline constexpr std::uint8_t CONTROL_RESET_ON = 0x0F;
inline constexpr std::uint8_t CONTROL_RESET_OFF = 0x0B;
// 55000 turns of the countdown make at most 54 999 status reads.
inline constexpr int RESET_COUNTDOWN = 55000;
inline constexpr std::uint8_t GOOD_COMPLETION = 0x01;

// A short spin between the writes to the control register. The board
// latches the reset bit on the write itself, so the pause only keeps the
// two writes apart as the AT interface asks; it touches no port.
void reset_pause(int counts) {
    volatile int turns = 0;
    while (turns < counts) turns = turns + 1;
}

}  // namespace

void reset_controller() {
    platform::port_out(port::FIXED_DISK_CONTROL, CONTROL_RESET_ON);
    reset_pause(5);
    platform::port_out(port::FIXED_DISK_CONTROL, CONTROL_RESET_OFF);
    reset_pause(10);

    const platform::PollResult wait =
        platform::port_poll_until(port::STATUS_R, platform::StatusCondition::bits_are(status::BUSY, 0), RESET_COUNTDOWN - 1);
    if (!wait.met) {
        print_text("Controller Reset Timeout\n");
        return;
    }
    if (platform::port_in(port::ERROR_R) == GOOD_COMPLETION) {
        print_console("Controller Reset Correctly\n");
    } else {
        print_console("Controller Completion Code %02x\n", platform::port_in(port::ERROR_R));
    }
}
