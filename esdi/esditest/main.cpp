// SPDX-License-Identifier: MIT
// esditest: a menu of nine ESDI commands, repeated until the operator ends
// it with Ctrl-C. The key's digit is the command's ESDI opcode.
#include "esdi/esditest/esditest.h"
#include "platform/platform.h"

namespace {

void run_menu_choice() {
    esdi::print_string(
        "\r\n0-KAS ESDI CONTROLLER/DRIVE TESTER\r\n\n\r\n"
        "  SEEK TO CYL 0  --> 0\r\n"
        "  RECAL          --> 1\r\n"
        "  REQUEST STATUS --> 2\r\n"
        "  REQUEST CONFIG --> 3\r\n"
        "  ILLEGAL        --> 4\r\n"
        "  RESET ATTENTION--> 5\r\n"
        "  DATA STR OFFSET--> 6\r\n"
        "  TRACK OFFSET   --> 7\r\n"
        "  DIAGNOSTIC     --> 8\n\r\n"
        "  ENTER CHOICE --> $");
    const int key = esdi::get_key_between('0', '8');
    esdi::put_char(static_cast<char>(key));
    // After a board that stayed busy the cylinder registers do not hold an
    // answer from the drive, so no status word is shown.
    if (esditest::send_esdi_command(esdi::hex_digit_value(key))) esditest::show_esdi_status();
}

}  // namespace

int main(int argc, char** argv) {
    platform::read_program_options(
        argc, argv, {"esditest", "", "Sends one of nine ESDI commands to the drive and shows its 16-bit status."});
    esdi::run_menu_loop("esditest", run_menu_choice);
}
