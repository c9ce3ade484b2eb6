// SPDX-License-Identifier: MIT
// The board's volatile state: what the board and its drives hold while the
// machine is powered (task file, sector buffer, data stack, board clock,
// counters, and each drive's heads, sector length and last correction). It
// lives in the file board.state, mapped shared, so it survives between
// program runs and a killed program loses nothing; `cv4900-sim power-cycle`
// starts it afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ecc/ecc.h"
#include "platform/sim/machine_config.h"

namespace sim {

inline constexpr char BOARD_STATE_MAGIC[8] = {'C', 'V', '4', '9', 'B', 'R', 'D', '1'};
inline constexpr std::uint32_t BOARD_STATE_VERSION = 2;
inline constexpr int DATA_STACK_BYTES = 512;
inline constexpr int CORRECTION_RECORD_BYTES = 16;

enum class Phase : std::uint8_t {
    Idle,
    Busy,     // until busy_until_ns, then `next_step`
    DataIn,   // DRQ: the host reads the buffer
    DataOut,  // DRQ: the host fills the buffer
};

// What the board does when a busy phase ends.
enum class Step : std::uint8_t {
    End,        // the command ends with end_status / end_error
    BlockIn,    // a block is in the buffer: raise DRQ for the host to read
    BlockOut,   // ready for the next block from the host: raise DRQ
    ResetDone,  // the self test after reset has finished
};

// What the data just moved belongs to, and what happens once it is all there.
enum class Transfer : std::uint8_t {
    None,
    SectorRead,   // read / read long
    SectorWrite,  // write / write long
    FormatTable,
    CorrectionRecord,
    DataStackRead,
    DataStackWrite,
    ConfigBlock,
};

// What each drive keeps of its own: when it finished its last media
// operation, its sector length, where its heads are, its ESDI status, the
// logical geometry the host gave it and its last correction.
struct DriveState {
    // When the drive finished its last media operation (for read-ahead).
    std::uint64_t media_time_ns;
    std::uint16_t bytes_per_sector;   // unformatted bytes per slot (ESDI opcode 9)
    std::uint16_t actuator_cylinder;  // where the heads are
    std::uint16_t esdi_status;
    // Logical geometry from initialise drive parameters.
    std::uint8_t logical_sectors;
    std::uint8_t logical_heads;
    // Correction record of the last corrected or failed read, and whether
    // the sector still waits for the correct command to write it back.
    std::uint8_t correction[CORRECTION_RECORD_BYTES];
    std::uint8_t correction_pending;
    std::uint8_t correction_head;
    std::uint8_t correction_sector;
    std::uint8_t reserved0;
    std::uint16_t correction_cylinder;
    std::uint8_t reserved1[2];
};
static_assert(sizeof(DriveState) == 40 && offsetof(DriveState, correction_cylinder) == 36);

struct BoardState {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;

    // Board clock: simulated nanoseconds since power-on.
    std::uint64_t clock_ns;
    std::uint64_t busy_until_ns;
    std::uint64_t prng;  // the generator of intermittent defects, shared by the drives
    std::uint64_t sectors_read;
    std::uint64_t sectors_written;
    std::uint64_t command_counts[256];

    // Task file.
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

    // The command in progress.
    Phase phase;
    Step next_step;
    Transfer transfer;
    std::uint8_t command;
    std::uint8_t end_status;  // status bits the command ends with (ERR, CORR, WF)
    std::uint8_t end_error;
    std::uint8_t block_status;  // ERR / CORR of the block in the buffer
    std::uint8_t block_error;
    std::uint8_t remaining;  // sectors left, the one in progress included (0 = 256)
    std::uint8_t format_count;
    std::uint8_t blocks_moved;  // blocks of the command already given to the host
    std::uint8_t reserved0;
    std::uint16_t data_pos;
    std::uint16_t data_len;
    std::uint8_t buffer[ecc::CODEWORD_BYTES + 1];

    std::uint8_t data_stack[DATA_STACK_BYTES];
    std::uint8_t reserved1[6];

    // Drive 0's and drive 1's own state (drive 1's unused on a machine of
    // one drive), picked by the drive bit of the SDH register.
    DriveState drives[MAX_DRIVES];
};

// board.state holds the struct as it stands, the same on every ABI: these
// offsets are the file's layout, version 2. A board.state of version 1 is
// converted to it when the machine is opened (board_state_upgrade.h).
static_assert(sizeof(BoardState) == 3248);
static_assert(offsetof(BoardState, clock_ns) == 16 && offsetof(BoardState, command_counts) == 56);
static_assert(offsetof(BoardState, error) == 2104 && offsetof(BoardState, phase) == 2114);
// The task-file registers lie in the order of their ports.
static_assert(offsetof(BoardState, count) == offsetof(BoardState, precomp) + 1 &&
              offsetof(BoardState, sector) == offsetof(BoardState, precomp) + 2 &&
              offsetof(BoardState, cylinder_low) == offsetof(BoardState, precomp) + 3 &&
              offsetof(BoardState, cylinder_high) == offsetof(BoardState, precomp) + 4 &&
              offsetof(BoardState, sdh) == offsetof(BoardState, precomp) + 5);
static_assert(offsetof(BoardState, buffer) == 2130 && offsetof(BoardState, data_stack) == 2650);
static_assert(offsetof(BoardState, drives) == 3168);

}  // namespace sim
