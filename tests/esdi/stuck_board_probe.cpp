// SPDX-License-Identifier: MIT
// Puts the board of the machine in CV4900_MACHINE through a controller
// reset and leaves. On a machine built with the busy_after_reset fault the
// board then stays busy, which is how the tests get a board that no longer
// answers the utilities.
#include "platform/platform.h"

int main() {
    platform::start("stuck-board-probe", platform::Display::Console);
    constexpr platform::io_port_t FIXED_DISK_CONTROL = 0x3F6;
    platform::port_out(FIXED_DISK_CONTROL, 0x0F);  // reset bit on
    platform::port_out(FIXED_DISK_CONTROL, 0x0B);  // and off again
    platform::exit_program(0);
}
