// The AT fixed-disk controller as velta drives it: the task-file ports of
// the CV4900-KAS board, its status and error bits and the opcodes velta
// issues.
#pragma once

#include <cstdint>

namespace velta {

namespace port {
inline constexpr std::uint16_t DATA = 0x1F0;           // 16-bit data
inline constexpr std::uint16_t ERROR_R = 0x1F1;        // error register (read)
inline constexpr std::uint16_t PRECOMP_W = 0x1F1;      // write precompensation (write)
inline constexpr std::uint16_t SECTOR_COUNT = 0x1F2;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x1F3;
inline constexpr std::uint16_t CYLINDER_LOW = 0x1F4;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x1F5;
inline constexpr std::uint16_t SDH = 0x1F6;            // drive and head
inline constexpr std::uint16_t STATUS_R = 0x1F7;       // status (read)
inline constexpr std::uint16_t COMMAND_W = 0x1F7;      // command (write)
inline constexpr std::uint16_t FIXED_DISK_CONTROL = 0x3F6;
}  // namespace port

namespace status {
inline constexpr std::uint8_t BUSY = 0x80;
inline constexpr std::uint8_t DRQ = 0x08;
inline constexpr std::uint8_t CORRECTED = 0x04;
inline constexpr std::uint8_t ERROR = 0x01;
// velta treats a corrected read like a failed one: a track that needs the
// ECC on a fresh format is not trusted.
inline constexpr std::uint8_t ERROR_OR_CORRECTED = ERROR | CORRECTED;
}  // namespace status

namespace error_bit {
inline constexpr std::uint8_t BAD_BLOCK = 0x80;
}  // namespace error_bit

namespace opcode {
inline constexpr std::uint8_t RECALIBRATE = 0x10;
inline constexpr std::uint8_t WRITE = 0x30;
inline constexpr std::uint8_t READ_VERIFY = 0x40;
inline constexpr std::uint8_t FORMAT_TRACK = 0x50;
inline constexpr std::uint8_t INITIALIZE_DRIVE = 0x91;
inline constexpr std::uint8_t RETRY_DISABLE = 0x01;
}  // namespace opcode

namespace control {
// Reset asserted, controller interrupt disabled, head-select bit 3 enabled.
inline constexpr std::uint8_t RESET_ASSERTED = 0x0F;
// Reset released; interrupt still disabled, head-select bit 3 still enabled.
inline constexpr std::uint8_t RESET_RELEASED = 0x0B;
}  // namespace control

// The SDH register: bits 7-5 fixed at 101, bit 4 the drive, bits 3-0 the head.
inline constexpr std::uint8_t SDH_BASE = 0xA0;

}  // namespace velta
