// SPDX-License-Identifier: MIT
// cmosedit: shows the CMOS configuration bytes, lets the operator change
// one byte of the checksummed range, and rewrites the checksum.
#include <cstdio>

#include "cmosedit/cmosedit.h"
#include "platform/platform.h"

namespace {

void refuse_change() {
    std::printf("\nNo changes were made.\n\n");
    platform::exit_program(0);
}

bool is_changeable(const cmosedit::HexAnswer& address) {
    return address.given && !address.negative && !address.beyond_32_bits &&
           address.low_bits >= cmosedit::FIRST_CHECKSUMMED_ADDRESS &&
           address.low_bits <= cmosedit::LAST_CHECKSUMMED_ADDRESS;
}

}  // namespace

int main(int argc, char** argv) {
    platform::read_program_options(
        argc, argv, {"cmosedit", "", "Shows the CMOS drive bytes and changes one of them, rewriting the checksum."});
    platform::start("cmosedit", platform::Display::Console);
    std::printf("\nAT CMOS MEMORY MODIFICATION PROGRAM - ALL VALUES IN HEX\n\n");
    cmosedit::show_cmos_bytes();

    std::printf("\n\nEnter the CMOS address to change (90 - AD or 'n' for no change):  ");
    const cmosedit::HexAnswer address = cmosedit::read_hex_answer();
    if (!is_changeable(address)) refuse_change();

    std::printf("\nEnter the new data byte:  ");
    const cmosedit::HexAnswer data = cmosedit::read_hex_answer();
    // Without a number there is no value to store; writing one anyway would
    // put an undefined byte into the configuration.
    if (!data.given) refuse_change();
    std::printf("\n\n");

    // Only the low eight bits of the entry reach the data port.
    cmosedit::write_cmos(static_cast<std::uint8_t>(address.low_bits), static_cast<std::uint8_t>(data.low_bits));
    cmosedit::show_cmos_bytes();
    platform::exit_program(0);
}
