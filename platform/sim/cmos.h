// SPDX-License-Identifier: MIT
// The CMOS memory of the real-time clock behind ports 0x70/0x71: 128 bytes
// kept in the machine directory, the time registers read from the host
// clock.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr int CMOS_BYTES = 128;

// The real-time clock's ports: the register number, then its contents.
inline constexpr std::uint16_t CMOS_ADDRESS_PORT = 0x70;
inline constexpr std::uint16_t CMOS_DATA_PORT = 0x71;

namespace cmos_reg {
inline constexpr int SECONDS = 0x00;
inline constexpr int STATUS_A = 0x0A;
inline constexpr int STATUS_B = 0x0B;
inline constexpr int STATUS_C = 0x0C;
inline constexpr int STATUS_D = 0x0D;
inline constexpr int DIAGNOSTIC = 0x0E;
inline constexpr int SHUTDOWN = 0x0F;
inline constexpr int DISKETTE = 0x10;
inline constexpr int FIXED_DISK = 0x12;
inline constexpr int EQUIPMENT = 0x14;
inline constexpr int BASE_MEMORY_LOW = 0x15;
inline constexpr int BASE_MEMORY_HIGH = 0x16;
inline constexpr int EXPANSION_MEMORY_LOW = 0x17;
inline constexpr int EXPANSION_MEMORY_HIGH = 0x18;
inline constexpr int DISK_C_EXTENDED = 0x19;
inline constexpr int CHECKSUM_FIRST = 0x10;
inline constexpr int CHECKSUM_LAST = 0x2D;
inline constexpr int CHECKSUM_HIGH = 0x2E;
inline constexpr int CHECKSUM_LOW = 0x2F;
inline constexpr int EXTENDED_MEMORY_LOW = 0x30;
inline constexpr int EXTENDED_MEMORY_HIGH = 0x31;
inline constexpr int CENTURY = 0x32;
}  // namespace cmos_reg

// Address bit 7 masks the non-maskable interrupt; it is not part of the
// register number.
inline constexpr std::uint8_t CMOS_NMI_MASK = 0x80;

// The contents of a new machine's CMOS: a valid AT configuration (one
// 1.44 MB diskette, fixed disk C of the user-defined type 47, VGA, 640 KB
// base and 3 MB extended memory) with its checksum.
void initial_cmos(std::uint8_t* bytes);

// The standard AT checksum: the sum of registers 0x10-0x2D.
std::uint16_t cmos_checksum(const std::uint8_t* bytes);

class Cmos {
public:
    explicit Cmos(std::uint8_t* bytes) : bytes_(bytes) {}

    void write_address(std::uint8_t value) { index_ = value & 0x7F; }
    std::uint8_t read_data() const;
    void write_data(std::uint8_t value);

    // The 128 bytes as a program would read them (time registers from the
    // host clock).
    void snapshot(std::uint8_t* out) const;

private:
    std::uint8_t* bytes_;
    int index_ = 0;
};

}  // namespace sim
