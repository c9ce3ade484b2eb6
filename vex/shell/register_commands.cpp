// SPDX-License-Identifier: MIT
// Commands that reach the controller registers directly, outside the
// command engine: the status register and one byte of the data register.
#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

void status_register_command() {
    const std::uint8_t status = platform::port_in(at::port::STATUS_R);
    print_console("Status:%2x  ", status);
    print_log("Status:%2x ", status);
    print_status_bits(status);
    if (status & at::status::ERROR) {
        print_console("\nError Register\n");
        count_error_kinds(platform::port_in(at::port::ERROR_R));
    }
    print_text("\n");
}

void output_byte_command(const CommandCall& call) {
    platform::port_out(at::port::DATA, static_cast<std::uint8_t>(call.value));
    print_console("Data Byte Written:%2x\n", static_cast<unsigned>(static_cast<std::uint16_t>(call.value)));
}

void input_byte_command() {
    const std::uint8_t byte = platform::port_in(at::port::DATA);
    print_console("Read Data Byte:%2x\n", byte);
}
