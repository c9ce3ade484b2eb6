// SPDX-License-Identifier: MIT
// The CMOS editor: access to the configuration memory of the PC/AT
// real-time clock through its address and data ports, the display of the
// drive-related bytes, and the operator's hexadecimal answers.
#pragma once

#include <cstdint>

namespace cmosedit {

inline constexpr std::uint16_t CMOS_ADDRESS_PORT = 0x70;
inline constexpr std::uint16_t CMOS_DATA_PORT = 0x71;

// Bit 7 of the value written to the address port keeps the non-maskable
// interrupt off while the register is accessed; the register number is the
// low seven bits. The editor reads and changes bytes with this bit set.
inline constexpr std::uint8_t NMI_OFF = 0x80;

inline constexpr std::uint8_t DIAGNOSTIC_STATUS_ADDRESS = NMI_OFF | 0x0E;
inline constexpr std::uint8_t SHUTDOWN_STATUS_ADDRESS = NMI_OFF | 0x0F;

// The checksummed registers 0x10-0x2D; they are also the only bytes the
// operator may change.
inline constexpr std::uint8_t FIRST_CHECKSUMMED_ADDRESS = NMI_OFF | 0x10;
inline constexpr std::uint8_t LAST_CHECKSUMMED_ADDRESS = NMI_OFF | 0x2D;
// The last byte that the display labels (Disk D extended byte).
inline constexpr std::uint8_t LAST_LABELLED_ADDRESS = NMI_OFF | 0x1A;

// The checksum registers, written without the NMI bit, as the AT BIOS does.
inline constexpr std::uint8_t CHECKSUM_HIGH_REGISTER = 0x2E;
inline constexpr std::uint8_t CHECKSUM_LOW_REGISTER = 0x2F;

// Writes the address to the address port and returns the data port's byte.
std::uint8_t read_cmos(std::uint8_t address);
// Writes the address to the address port and the value to the data port.
void write_cmos(std::uint8_t address, std::uint8_t value);

// Sums the checksummed bytes, stores the sum in the checksum registers
// (high byte first) and returns it.
std::uint16_t update_checksum();

// Prints the labelled bytes, the two status bytes and the checksum, which
// it rewrites every time it runs.
void show_cmos_bytes();

// A hexadecimal answer read from standard input with the rules of the C
// library's "%x" conversion: leading white space skipped, an optional sign,
// an optional "0x" or "0X" after a leading zero, then hexadecimal digits.
struct HexAnswer {
    bool given = false;           // a number was read
    bool negative = false;        // it carried a minus sign
    bool beyond_32_bits = false;  // its magnitude does not fit 32 bits
    std::uint32_t low_bits = 0;   // the number modulo 2^32, sign applied
};

// Reads one answer; the character that ends it stays unread. Nothing is
// given at the end of input or when the next non-blank character cannot
// start a number.
HexAnswer read_hex_answer();

}  // namespace cmosedit
