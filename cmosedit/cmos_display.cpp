// SPDX-License-Identifier: MIT
// The display of the drive-related CMOS bytes with their meaning, the two
// status bytes and the checksum.
#include <cstdio>

#include "cmosedit/cmosedit.h"

namespace cmosedit {

namespace {

// One label line per byte from 0x90 to 0x9A, in address order.
constexpr const char* LABELS[LAST_LABELLED_ADDRESS - FIRST_CHECKSUMMED_ADDRESS + 1] = {
    "90   Diskette drive types: %x\n", "91   Reserved byte: %x\n",        "92   Fixed disk type: %x\n",
    "93   Reserved byte: %x\n",        "94   Equipment byte: %x\n",       "95   Low base memory: %x\n",
    "96   High base memory: %x\n",     "97   Low expansion memory: %x\n", "98   High expansion memory: %x\n",
    "99   Disk C extended byte: %x\n", "9A   Disk D extended byte: %x\n",
};

}  // namespace

void show_cmos_bytes() {
    const unsigned diagnostic = read_cmos(DIAGNOSTIC_STATUS_ADDRESS);
    const unsigned shutdown = read_cmos(SHUTDOWN_STATUS_ADDRESS);
    std::printf("Add  Byte Description\n\n");
    for (int address = FIRST_CHECKSUMMED_ADDRESS; address <= LAST_LABELLED_ADDRESS; ++address) {
        const unsigned value = read_cmos(static_cast<std::uint8_t>(address));
        std::printf(LABELS[address - FIRST_CHECKSUMMED_ADDRESS], value);
    }
    std::printf("     Diagnostic Status Byte: %x\n", diagnostic);
    std::printf("     Shutdown Status Byte: %x\n", shutdown);
    const unsigned checksum = update_checksum();
    std::printf("     CMOS Checksum: %x\n", checksum);
}

}  // namespace cmosedit
