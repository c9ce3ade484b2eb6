// SPDX-License-Identifier: MIT
// The AT fixed-disk controller of the CV4900-KAS board: the ports of the
// task file, the fixed-disk control register and the board's own
// registers, the status and error bits, the command opcodes, the format
// table's slot flags and the ESDI commands the board passes to its drive.
// The programs drive the board with these names and the simulated board
// answers to them, so both sides always mean the same hardware.
#pragma once

#include <cstdint>

namespace at {

namespace port {
inline constexpr std::uint16_t DATA = 0x1F0;       // 16-bit data
inline constexpr std::uint16_t ERROR_R = 0x1F1;    // error register (read)
inline constexpr std::uint16_t PRECOMP_W = 0x1F1;  // write precompensation (write)
inline constexpr std::uint16_t SECTOR_COUNT = 0x1F2;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x1F3;
inline constexpr std::uint16_t CYLINDER_LOW = 0x1F4;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x1F5;
inline constexpr std::uint16_t SDH = 0x1F6;        // drive and head
inline constexpr std::uint16_t STATUS_R = 0x1F7;   // status (read)
inline constexpr std::uint16_t COMMAND_W = 0x1F7;  // command (write)
inline constexpr std::uint16_t XFER_LO = 0x1F8;    // board registers: words moved in the block, low byte
inline constexpr std::uint16_t XFER_HI = 0x1F9;    // and high byte
inline constexpr std::uint16_t PLO = 0x1FA;        // PLO sync field length in bytes
inline constexpr std::uint16_t GAP = 0x1FB;        // gap value of the last format
inline constexpr std::uint16_t STAT_6740 = 0x1FF;  // "6740 stat": the data separator's state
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

// After a reset or a diagnostic the error register holds a completion code
// rather than error bits; this one means the board passed.
inline constexpr std::uint8_t NO_ERROR_CODE = 0x01;

// The bits of the "6740 stat" board register.
namespace stat_6740 {
inline constexpr std::uint8_t DRIVE_READY = 0x80;       // the drive is selected and ready
inline constexpr std::uint8_t SEPARATOR_LOCKED = 0x01;  // locked to a data field: a media transfer is under way
}  // namespace stat_6740

namespace opcode {
inline constexpr std::uint8_t CORRECT = 0x08;
inline constexpr std::uint8_t RECALIBRATE = 0x10;  // + step rate
inline constexpr std::uint8_t READ = 0x20;
inline constexpr std::uint8_t READ_LONG = 0x22;
inline constexpr std::uint8_t WRITE = 0x30;
inline constexpr std::uint8_t WRITE_LONG = 0x32;
inline constexpr std::uint8_t READ_VERIFY = 0x40;
inline constexpr std::uint8_t FORMAT_TRACK = 0x50;
inline constexpr std::uint8_t SEEK = 0x70;  // + step rate
inline constexpr std::uint8_t DIAGNOSTIC = 0x90;
inline constexpr std::uint8_t INITIALIZE_DRIVE = 0x91;
inline constexpr std::uint8_t ESDI_COMMAND = 0xE0;
inline constexpr std::uint8_t READ_DATA_STACK = 0xE4;
inline constexpr std::uint8_t WRITE_DATA_STACK = 0xE8;
inline constexpr std::uint8_t READ_DRIVE_CONFIG = 0xEC;
}  // namespace opcode

// Added to the read, write, verify and correct opcodes: no controller retries.
inline constexpr std::uint8_t RETRY_DISABLE = 0x01;
// Recalibrate and seek carry a step rate in their low four bits; the high
// four bits alone name them.
inline constexpr std::uint8_t STEP_RATE_MASK = 0x0F;
inline constexpr std::uint8_t OPCODE_GROUP_MASK = 0xF0;

// The opcode without its step-rate or retry-disable bits; an opcode the
// board does not know stays as it is.
constexpr std::uint8_t base_opcode(std::uint8_t command) {
    switch (command & OPCODE_GROUP_MASK) {
        case opcode::RECALIBRATE: return opcode::RECALIBRATE;
        case opcode::SEEK: return opcode::SEEK;
        default: break;
    }
    const auto without_retry = static_cast<std::uint8_t>(command & ~RETRY_DISABLE);
    switch (without_retry) {
        case opcode::READ:
        case opcode::READ_LONG:
        case opcode::WRITE:
        case opcode::WRITE_LONG:
        case opcode::READ_VERIFY:
        case opcode::CORRECT: return without_retry;
        default: return command;
    }
}

namespace control {
// The reset bit of FIXED_DISK_CONTROL: the board is held in reset while it is set.
inline constexpr std::uint8_t RESET = 0x04;
// Written to FIXED_DISK_CONTROL: reset asserted (0x04) with the controller
// interrupt disabled (0x02) and head-select bit 3 enabled (0x08).
inline constexpr std::uint8_t RESET_ASSERTED = 0x0F;
// Reset released; interrupt still disabled, head-select bit 3 still enabled.
inline constexpr std::uint8_t RESET_RELEASED = 0x0B;
}  // namespace control

// The SDH register: bits 7-5 fixed at 101, bit 4 the drive, bits 3-0 the head.
inline constexpr std::uint8_t SDH_BASE = 0xA0;
inline constexpr std::uint8_t SDH_DRIVE = 0x10;
inline constexpr std::uint8_t SDH_HEAD_MASK = 0x0F;

// The flag byte of a slot in the format table, and in the ID field the
// format lays down.
namespace slot_flag {
inline constexpr std::uint8_t GOOD = 0x00;
inline constexpr std::uint8_t BAD_BLOCK = 0x80;
}  // namespace slot_flag

// The ESDI command word the board passes to its drive (opcode ESDI_COMMAND):
// the ESDI opcode in bits 15-12, its parameter in bits 11-0.
inline constexpr int ESDI_OPCODE_SHIFT = 12;
inline constexpr std::uint16_t ESDI_PARAMETER_MASK = 0x0FFF;

namespace esdi_opcode {
inline constexpr int SEEK = 0;  // to the cylinder in the parameter
inline constexpr int RECALIBRATE = 1;
inline constexpr int REQUEST_STATUS = 2;
inline constexpr int REQUEST_CONFIGURATION = 3;  // the parameter picks the word
inline constexpr int RESET_ATTENTION = 5;
inline constexpr int DATA_STROBE_OFFSET = 6;
inline constexpr int TRACK_OFFSET = 7;
inline constexpr int DIAGNOSTIC = 8;
inline constexpr int SET_BYTES_PER_SECTOR = 9;  // unformatted bytes per sector
}  // namespace esdi_opcode

// The drive's 16-bit ESDI status, returned in the cylinder registers.
namespace esdi_status {
inline constexpr std::uint16_t INVALID_COMMAND = 0x0001;
inline constexpr std::uint16_t PARAMETER_ERROR = 0x0002;
}  // namespace esdi_status

}  // namespace at
