// SPDX-License-Identifier: MIT
// esdixcmd: a menu of the board's extra data commands, repeated until the
// operator ends it with Ctrl-C.
#include "esdi/esdixcmd/esdixcmd.h"
#include "platform/platform.h"

namespace {

// Runs one menu pass: the key selects a block read, a block write or a listing, all sharing
// transfer_buffer across passes. Choice 4 followed by 3 therefore lists the configuration, and
// choice 2 sends whatever the last successful read left there.
void run_menu_choice() {
    esdi::print_string(
        "\r\n  CV4900-XXX EXTRA COMMANDS\r\n\n\r\n"
        "  READ DATA STACK  --> 1 ... E4\r\n"
        "  WRITE DATA STACK --> 2 ... E8\r\n"
        "  DUMP BUFFER      --> 3 ... NA\r\n"
        "  READ DRIVE CONFIG -> 4 ... EC\n\r\n"
        "  ENTER CHOICE     --> $");
    // The accepted range matches the four cases below; a new choice needs this bound, a case and a
    // menu line changed together.
    const int key = esdi::get_key_between('1', '4');
    esdi::put_char(static_cast<char>(key));
    switch (esdi::hex_digit_value(key)) {
        case 1: esdixcmd::read_block(at::opcode::READ_DATA_STACK); break;
        case 2: esdixcmd::write_block(at::opcode::WRITE_DATA_STACK); break;
        case 3: esdixcmd::show_transfer_buffer(); break;
        case 4: esdixcmd::read_block(at::opcode::READ_DRIVE_CONFIG); break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::read_program_options(
        argc, argv, {"esdixcmd", "", "Reads and writes the CV4900-KAS's data stack; reads the configuration block."});
    esdi::run_menu_loop("esdixcmd", run_menu_choice);
}
