// The AT fixed-disk controller as every program sees it: the ports of the
// task file, the fixed-disk control register and the CV4900-KAS board's own
// registers, the status and error bits, and the command opcodes.
#pragma once

#include <cstdint>


namespace port {
inline constexpr std::uint16_t DATA = 0x1F0;            // 16-bit data
inline constexpr std::uint16_t ERROR_R = 0x1F1;         // error register (read)
inline constexpr std::uint16_t PRECOMP_W = 0x1F1;       // write precompensation (write)
inline constexpr std::uint16_t SECTOR_COUNT = 0x1F2;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x1F3;
inline constexpr std::uint16_t CYLINDER_LOW = 0x1F4;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x1F5;
inline constexpr std::uint16_t SDH = 0x1F6;             // drive and head
inline constexpr std::uint16_t STATUS_R = 0x1F7;        // status (read)
inline constexpr std::uint16_t COMMAND_W = 0x1F7;       // command (write)
inline constexpr std::uint16_t XFER_LO = 0x1F8;         // board registers
inline constexpr std::uint16_t XFER_HI = 0x1F9;
inline constexpr std::uint16_t PLO = 0x1FA;
inline constexpr std::uint16_t GAP = 0x1FB;
inline constexpr std::uint16_t STAT_6740 = 0x1FF;
inline constexpr std::uint16_t FIXED_DISK_CONTROL = 0x3F6;
}  // namespace port

namespace status {
inline constexpr std::uint8_t BUSY = 0x80;
inline constexpr std::uint8_t READY = 0x40;
inline constexpr std::uint8_t WRITE_FAULT = 0x20;
inline constexpr std::uint8_t SEEK_COMPLETE = 0x10;
inline constexpr std::uint8_t DRQ = 0x08;
inline constexpr std::uint8_t CORRECTED = 0x04;
inline constexpr std::uint8_t COMMAND_IN_PROGRESS = 0x02;  // CV8450 only
inline constexpr std::uint8_t ERROR = 0x01;
}  // namespace status

namespace error_bit {
inline constexpr std::uint8_t BAD_BLOCK = 0x80;
inline constexpr std::uint8_t UNCORRECTABLE = 0x40;
inline constexpr std::uint8_t ID_NOT_FOUND = 0x10;
inline constexpr std::uint8_t ABORTED = 0x04;
inline constexpr std::uint8_t TRACK0 = 0x02;
inline constexpr std::uint8_t DAM_NOT_FOUND = 0x01;
}  // namespace error_bit

namespace opcode {
inline constexpr std::uint8_t CORRECT = 0x08;
inline constexpr std::uint8_t RECALIBRATE = 0x10;
inline constexpr std::uint8_t READ = 0x20;
inline constexpr std::uint8_t READ_LONG = 0x22;
inline constexpr std::uint8_t WRITE = 0x30;
inline constexpr std::uint8_t WRITE_LONG = 0x32;
inline constexpr std::uint8_t READ_VERIFY = 0x40;
inline constexpr std::uint8_t FORMAT_TRACK = 0x50;
inline constexpr std::uint8_t SEEK = 0x70;
inline constexpr std::uint8_t DIAGNOSTIC = 0x90;
inline constexpr std::uint8_t INITIALIZE_DRIVE = 0x91;
inline constexpr std::uint8_t ESDI_COMMAND = 0xE0;
inline constexpr std::uint8_t READ_DATA_STACK = 0xE4;
inline constexpr std::uint8_t WRITE_DATA_STACK = 0xE8;
inline constexpr std::uint8_t READ_DRIVE_CONFIG = 0xEC;
}  // namespace opcode

namespace control {
// Written to FIXED_DISK_CONTROL: reset asserted (0x04) with the controller
// interrupt disabled (0x02) and head-select bit 3 enabled (0x08).
inline constexpr std::uint8_t RESET_ASSERTED = 0x0F;
// Reset released; interrupt still disabled, head-select bit 3 still enabled.
inline constexpr std::uint8_t RESET_RELEASED = 0x0B;
}  // namespace control

// Added to the read, write, verify and correct opcodes: no controller retries.
inline constexpr std::uint8_t RETRY_DISABLE = 0x01;

// The SDH register: bits 7-5 fixed at 101, bit 4 the drive, bits 3-0 the head.
inline constexpr std::uint8_t SDH_BASE = 0xA0;
