// SPDX-License-Identifier: MIT
// The register dump (rtf): every task-file and board register read once
// and shown in hexadecimal on the console, the task file also in the log.
#include "platform/platform.h"
#include "vex/controller/controller.h"

using controller_part::settings;

void dump_registers() {
    print_console("Last Command: %2x\n\n", settings.opcode);
    print_console("6730 registers\n\n");
    const int error = platform::port_in(at::port::ERROR_R);
    print_console("port 01h: %2x (err reg)", error);
    count_error_kinds(static_cast<std::uint16_t>(error));
    const int count = platform::port_in(at::port::SECTOR_COUNT);
    print_console("\nport 02h: %2x (sector count)\n", count);
    const int sector = platform::port_in(at::port::SECTOR_NUMBER);
    print_console("port 03h: %2x (sector)\n", sector);
    const int cylinder_low = platform::port_in(at::port::CYLINDER_LOW);
    print_console("port 04h: %2x (cyl lo)\n", cylinder_low);
    const int cylinder_high = platform::port_in(at::port::CYLINDER_HIGH);
    print_console("port 05h: %2x (cyl hi)\n", cylinder_high);
    const int sdh = platform::port_in(at::port::SDH);
    print_console("port 06h: %2x (sdh)\n", sdh);
    // Read directly: the dump shows the register, it is not a command's poll.
    const int status = platform::port_in(at::port::STATUS_R);
    print_console("port 07h: %2x (status)", status);
    print_status_bits(static_cast<std::uint16_t>(status));

    print_console("\n\n6740 registers\n\n");
    print_console("port 08h: %2x (xfer_lo)\n", platform::port_in(at::port::XFER_LO));
    print_console("port 09h: %2x (xfer_hi)\n", platform::port_in(at::port::XFER_HI));
    print_console("port 0ah: %2x (plo)\n", platform::port_in(at::port::PLO));
    print_console("port 0bh: %2x (gap)\n", platform::port_in(at::port::GAP));
    print_console("port 0fh: %2x (6740 stat)\n", platform::port_in(at::port::STAT_6740));

    // The log shows the task file only. The data port is not read (a read
    // would take a word out of a transfer in progress), so the log has no
    // line for port 00h: a value there would be made up.
    print_log("Last Command: %2x\n", settings.opcode);
    print_log("Port 01h: %2x (err reg)", error);
    print_log("\nport 02h: %2x (sector count)\n", count);
    print_log("port 03h: %2x (sector)\n", sector);
    print_log("port 04h: %2x (cyl lo)\n", cylinder_low);
    print_log("port 05h: %2x (cyl hi)\n", cylinder_high);
    print_log("port 06h: %2x (sdh)\n", sdh);
    print_log("port 07h: %2x (status)", status);
    print_text("\n\n");
}
