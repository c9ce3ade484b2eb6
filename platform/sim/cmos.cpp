// SPDX-License-Identifier: MIT
#include "platform/sim/cmos.h"

#include <cstring>
#include <ctime>

namespace sim {

namespace {

std::uint8_t bcd(int value) { return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10)); }

// The clock registers in BCD, 24-hour mode (status B = 0x02), from the
// host's local time; the only place the host clock enters the machine.
bool time_register(int index, std::uint8_t& value) {
    if (index > 0x09 && index != cmos_reg::CENTURY) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    switch (index) {
        case 0x00: value = bcd(local.tm_sec % 60); return true;
        case 0x02: value = bcd(local.tm_min); return true;
        case 0x04: value = bcd(local.tm_hour); return true;
        case 0x06: value = bcd(local.tm_wday + 1); return true;
        case 0x07: value = bcd(local.tm_mday); return true;
        case 0x08: value = bcd(local.tm_mon + 1); return true;
        case 0x09: value = bcd(local.tm_year % 100); return true;
        case cmos_reg::CENTURY: value = bcd((local.tm_year + 1900) / 100); return true;
        default: return false;  // alarm registers are stored bytes
    }
}

}  // namespace

std::uint16_t cmos_checksum(const std::uint8_t* bytes) {
    std::uint16_t sum = 0;
    for (int i = cmos_reg::CHECKSUM_FIRST; i <= cmos_reg::CHECKSUM_LAST; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}

void initial_cmos(std::uint8_t* b) {
    std::memset(b, 0, CMOS_BYTES);
    b[cmos_reg::STATUS_A] = 0x26;         // 32.768 kHz time base, 1024 Hz periodic rate
    b[cmos_reg::STATUS_B] = 0x02;         // 24-hour mode, BCD
    b[cmos_reg::STATUS_D] = 0x80;         // battery good, RAM valid
    b[cmos_reg::DISKETTE] = 0x40;         // drive A: 1.44 MB, no drive B:
    b[cmos_reg::FIXED_DISK] = 0xF0;       // drive C: type in the extended byte, no drive D:
    b[cmos_reg::EQUIPMENT] = 0x01;        // diskette present, VGA, one diskette drive
    b[cmos_reg::BASE_MEMORY_LOW] = 0x80;  // 640 KB
    b[cmos_reg::BASE_MEMORY_HIGH] = 0x02;
    b[cmos_reg::EXPANSION_MEMORY_LOW] = 0x00;  // 3072 KB
    b[cmos_reg::EXPANSION_MEMORY_HIGH] = 0x0C;
    b[cmos_reg::DISK_C_EXTENDED] = 47;  // user-defined type
    b[cmos_reg::EXTENDED_MEMORY_LOW] = 0x00;
    b[cmos_reg::EXTENDED_MEMORY_HIGH] = 0x0C;
    const std::uint16_t sum = cmos_checksum(b);
    b[cmos_reg::CHECKSUM_HIGH] = static_cast<std::uint8_t>(sum >> 8);
    b[cmos_reg::CHECKSUM_LOW] = static_cast<std::uint8_t>(sum & 0xFF);
}

std::uint8_t Cmos::read_data() const {
    std::uint8_t value = 0;
    if (time_register(index_, value)) return value;
    if (index_ == cmos_reg::STATUS_A) return bytes_[index_] & 0x7F;  // never in an update cycle
    return bytes_[index_];
}

void Cmos::write_data(std::uint8_t value) {
    if (index_ == cmos_reg::STATUS_C || index_ == cmos_reg::STATUS_D) return;  // read-only
    bytes_[index_] = value;
}

void Cmos::snapshot(std::uint8_t* out) const {
    for (int i = 0; i < CMOS_BYTES; ++i) {
        std::uint8_t value = bytes_[i];
        time_register(i, value);
        out[i] = value;
    }
}

}  // namespace sim
