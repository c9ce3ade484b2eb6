// SPDX-License-Identifier: MIT
// board.state of version 1, and its conversion to the layout of BoardState.
//
// A board.state of version 1 holds the fields of one drive beside the
// board's: those of the drive selected last. A machine of two drives keeps
// the other drive's in the file drive1.state (ParkedDriveV1), which names
// the drive whose fields board.state holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sim/board_state.h"
#include "platform/sim/machine_files.h"
#include "platform/sim/machine_store.h"

namespace sim {

// The magic and version at the start of board.state, whichever its layout.
struct BoardStateHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
};

// board.state, version 1.
struct BoardStateV1 {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    std::uint64_t clock_ns;
    std::uint64_t busy_until_ns;
    std::uint64_t media_time_ns;
    std::uint64_t prng;
    std::uint64_t sectors_read;
    std::uint64_t sectors_written;
    std::uint64_t command_counts[256];
    std::uint16_t bytes_per_sector;
    std::uint16_t actuator_cylinder;
    std::uint16_t esdi_status;
    std::uint8_t logical_sectors;
    std::uint8_t logical_heads;
    std::uint8_t error;
    std::uint8_t precomp;
    std::uint8_t count;
    std::uint8_t sector;
    std::uint8_t cylinder_low;
    std::uint8_t cylinder_high;
    std::uint8_t sdh;
    std::uint8_t status;
    std::uint8_t control;
    std::uint8_t format_gap;
    Phase phase;
    Step next_step;
    Transfer transfer;
    std::uint8_t command;
    std::uint8_t end_status;
    std::uint8_t end_error;
    std::uint8_t block_status;
    std::uint8_t block_error;
    std::uint8_t remaining;
    std::uint8_t format_count;
    std::uint8_t blocks_moved;
    std::uint8_t reserved0;
    std::uint16_t data_pos;
    std::uint16_t data_len;
    std::uint8_t buffer[ecc::CODEWORD_BYTES + 1];
    std::uint8_t data_stack[DATA_STACK_BYTES];
    std::uint8_t correction[CORRECTION_RECORD_BYTES];
    std::uint8_t correction_pending;
    std::uint8_t correction_head;
    std::uint8_t correction_sector;
    std::uint8_t reserved1;
    std::uint16_t correction_cylinder;
    std::uint16_t reserved2;
};
static_assert(offsetof(BoardStateV1, reserved2) + sizeof(BoardStateV1::reserved2) == 3202);
static_assert(offsetof(BoardStateV1, clock_ns) == 16 && offsetof(BoardStateV1, command_counts) == 64);
static_assert(offsetof(BoardStateV1, bytes_per_sector) == 2112 && offsetof(BoardStateV1, error) == 2120);
static_assert(offsetof(BoardStateV1, phase) == 2130 && offsetof(BoardStateV1, buffer) == 2146);
static_assert(offsetof(BoardStateV1, data_stack) == 2666 && offsetof(BoardStateV1, correction) == 3178);
static_assert(offsetof(BoardStateV1, correction_cylinder) == 3198);

inline constexpr std::uint32_t BOARD_STATE_V1 = 1;

// drive1.state, version 1: the fields of the drive whose fields board.state
// did not hold.
struct ParkedDriveV1 {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    std::uint64_t media_time_ns;
    std::uint16_t bytes_per_sector;
    std::uint16_t actuator_cylinder;
    std::uint16_t esdi_status;
    std::uint16_t correction_cylinder;
    std::uint8_t logical_sectors;
    std::uint8_t logical_heads;
    std::uint8_t correction_pending;
    std::uint8_t correction_head;
    std::uint8_t correction_sector;
    std::uint8_t loaded_drive;  // the drive whose fields board.state held
    std::uint8_t reserved[2];
    std::uint8_t correction[CORRECTION_RECORD_BYTES];
};
static_assert(sizeof(ParkedDriveV1) == 56);

inline constexpr char PARKED_DRIVE_MAGIC[8] = {'C', 'V', '4', '9', 'D', 'R', 'V', '1'};
inline constexpr std::uint32_t PARKED_DRIVE_V1 = 1;

// Whether `bytes` are a board.state of version 1 as a build for this ABI
// wrote it (its size follows the ABI: 3208 bytes on x86-64, 3204 on i686).
bool is_board_state_v1(const std::string& bytes);

// Converts a board.state of version 1 and the drive1.state beside it (empty
// when the machine kept none) into `state` for a machine of `drives` drives.
// False when the two cannot be used: a version 1 state the build would
// have powered on (a drive1.state missing or damaged on a machine of two
// drives), which the caller powers on.
bool upgrade_board_state(const std::string& v1_state, const std::string& parked, int drives, BoardState& state);

// Reads the board state of the machine directory `dir` into `state`: as it
// is when of the current layout, converted when of version 1. False when
// there is none, or none that can be used (the board is then powered on).
bool read_board_state(const MachineDirectory& dir, int drives, BoardState& state);

// In a locked machine directory of a machine of `drives` drives, replaces a
// board.state of version 1 and the drive1.state beside it by a board.state
// of the current layout, and removes a drive1.state that no board.state of
// version 1 needs (one a kill left after the replacement). A board.state
// that cannot be converted is left as it is: opened, it powers the board
// on. False, with the problem in `error`, when a file cannot be written.
bool upgrade_board_state_files(const MachineDirectory& dir, int drives, std::string& error);

}  // namespace sim
