// Port numbers, status and error bits and command opcodes of the AT
// fixed-disk interface as the CV4900-KAS board answers them.
#pragma once

#include <cstdint>

namespace sim::reg {

inline constexpr std::uint16_t DATA = 0x1F0;
inline constexpr std::uint16_t ERROR_R = 0x1F1;       // error register
inline constexpr std::uint16_t PRECOMP_W = 0x1F1;     // write precompensation
inline constexpr std::uint16_t SECTOR_COUNT = 0x1F2;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x1F3;
inline constexpr std::uint16_t CYLINDER_LOW = 0x1F4;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x1F5;
inline constexpr std::uint16_t SDH = 0x1F6;
inline constexpr std::uint16_t STATUS_R = 0x1F7;
inline constexpr std::uint16_t COMMAND_W = 0x1F7;
inline constexpr std::uint16_t XFER_LO = 0x1F8;        // words moved in the current block, low byte
inline constexpr std::uint16_t XFER_HI = 0x1F9;        // and high byte
inline constexpr std::uint16_t PLO = 0x1FA;            // PLO sync field length in bytes
inline constexpr std::uint16_t GAP = 0x1FB;            // gap value of the last format
inline constexpr std::uint16_t SEPARATOR_STATUS = 0x1FF;  // "6740 stat": data separator state
inline constexpr std::uint16_t CONTROL = 0x3F6;
inline constexpr std::uint16_t CMOS_ADDRESS = 0x70;
inline constexpr std::uint16_t CMOS_DATA = 0x71;

}  // namespace sim::reg

namespace sim::status {

inline constexpr std::uint8_t BUSY = 0x80;
inline constexpr std::uint8_t READY = 0x40;
inline constexpr std::uint8_t WRITE_FAULT = 0x20;
inline constexpr std::uint8_t SEEK_COMPLETE = 0x10;
inline constexpr std::uint8_t DRQ = 0x08;
inline constexpr std::uint8_t CORRECTED = 0x04;
inline constexpr std::uint8_t IN_PROGRESS = 0x02;
inline constexpr std::uint8_t ERROR = 0x01;

}  // namespace sim::status

namespace sim::error {

inline constexpr std::uint8_t BAD_BLOCK = 0x80;
inline constexpr std::uint8_t UNCORRECTABLE = 0x40;
inline constexpr std::uint8_t ID_NOT_FOUND = 0x10;
inline constexpr std::uint8_t ABORTED = 0x04;
inline constexpr std::uint8_t TRACK0 = 0x02;
inline constexpr std::uint8_t DAM_NOT_FOUND = 0x01;
// Completion code of a good reset or diagnostic.
inline constexpr std::uint8_t NO_ERROR_CODE = 0x01;

}  // namespace sim::error

namespace sim::control {

inline constexpr std::uint8_t RESET = 0x04;

}  // namespace sim::control

namespace sim::opcode {

inline constexpr std::uint8_t RETRY_DISABLE = 0x01;
inline constexpr std::uint8_t RECALIBRATE = 0x10;  // + step rate
inline constexpr std::uint8_t READ = 0x20;
inline constexpr std::uint8_t READ_LONG = 0x22;
inline constexpr std::uint8_t WRITE = 0x30;
inline constexpr std::uint8_t WRITE_LONG = 0x32;
inline constexpr std::uint8_t VERIFY = 0x40;
inline constexpr std::uint8_t FORMAT = 0x50;
inline constexpr std::uint8_t SEEK = 0x70;  // + step rate
inline constexpr std::uint8_t DIAGNOSE = 0x90;
inline constexpr std::uint8_t SET_PARAMETERS = 0x91;
inline constexpr std::uint8_t CORRECT = 0x08;
inline constexpr std::uint8_t ESDI_COMMAND = 0xE0;
inline constexpr std::uint8_t READ_DATA_STACK = 0xE4;
inline constexpr std::uint8_t WRITE_DATA_STACK = 0xE8;
inline constexpr std::uint8_t READ_CONFIG = 0xEC;

// The opcode without its step-rate or retry-disable bits, as the board
// counts commands; an opcode the board does not know stays as it is.
constexpr std::uint8_t base_opcode(std::uint8_t command) {
    switch (command & 0xF0) {
        case 0x10: return RECALIBRATE;
        case 0x70: return SEEK;
        default: break;
    }
    if (command >= 0x20 && command <= 0x23) return command & 0xFE;
    if (command >= 0x30 && command <= 0x33) return command & 0xFE;
    if (command == 0x40 || command == 0x41) return VERIFY;
    if (command == 0x08 || command == 0x09) return CORRECT;
    return command;
}

}  // namespace sim::opcode
