// SPDX-License-Identifier: MIT
// Register access through the real-time clock's address and data ports,
// and the checksum over the configuration bytes.
#include "cmosedit/cmosedit.h"
#include "platform/platform.h"

namespace cmosedit {

std::uint8_t read_cmos(std::uint8_t address) {
    platform::port_out(CMOS_ADDRESS_PORT, address);
    return platform::port_in(CMOS_DATA_PORT);
}

void write_cmos(std::uint8_t address, std::uint8_t value) {
    platform::port_out(CMOS_ADDRESS_PORT, address);
    platform::port_out(CMOS_DATA_PORT, value);
}

std::uint16_t update_checksum() {
    std::uint16_t sum = 0;
    for (int address = FIRST_CHECKSUMMED_ADDRESS; address <= LAST_CHECKSUMMED_ADDRESS; ++address)
        sum = static_cast<std::uint16_t>(sum + read_cmos(static_cast<std::uint8_t>(address)));
    const auto high = static_cast<std::uint8_t>(sum / 256);
    write_cmos(CHECKSUM_HIGH_REGISTER, high);
    write_cmos(CHECKSUM_LOW_REGISTER, static_cast<std::uint8_t>(sum - 256 * high));
    return sum;
}

}  // namespace cmosedit
