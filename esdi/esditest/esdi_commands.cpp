// SPDX-License-Identifier: MIT
// One ESDI command passed to the drive and the status word it returns.
#include "esdi/esditest/esditest.h"
#include "platform/platform.h"

namespace esditest {

// Loads the command word into the cylinder registers, then writes the pass-through command, which
// must come last because it acts on them. show_esdi_status reads the same registers, so call it
// only after a true return.
bool send_esdi_command(int opcode) {
    const esdi::EsdiCommandWord command = esdi::esdi_command_word(static_cast<unsigned>(opcode), 0);
    platform::port_out(at::port::CYLINDER_HIGH, static_cast<std::uint8_t>(command.value >> 8));
    platform::port_out(at::port::CYLINDER_LOW, static_cast<std::uint8_t>(command.value & 0xFF));
    platform::port_out(at::port::COMMAND_W, at::opcode::ESDI_COMMAND);
    std::uint8_t status = 0;
    if (esdi::wait_while_busy(status)) return true;
    esdi::report_no_answer(status);
    return false;
}

void show_esdi_status() {
    esdi::print_string("\r\n\n ESDI 16 BIT STATUS = $");
    // Two bytes printed back to back read as one word: 0x12, then 0x34, shows 1234.
    esdi::print_hex_byte(platform::port_in(at::port::CYLINDER_HIGH));
    esdi::print_hex_byte(platform::port_in(at::port::CYLINDER_LOW));
}

}  // namespace esditest
