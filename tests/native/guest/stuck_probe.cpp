// SPDX-License-Identifier: MIT
// Waits for the board to clear busy with no bound of its own, as the DOS
// programs do, so the guest test can show that the native backend ends
// such a wait with a message instead of hanging.
#include "platform/platform.h"

int main() {
    platform::start("stuck-probe", platform::Display::Console);
    while (platform::port_in(0x1F7) & 0x80) {}
    platform::exit_program(0);
}
