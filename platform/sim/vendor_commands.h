// SPDX-License-Identifier: MIT
// The work of the CV4900-KAS board's own commands beside the AT ones: the
// correction record of `correct`, the ESDI pass-through and the drive
// configuration block. The data stack commands only move the 512 bytes of
// board RAM and need nothing beyond the board's data phases.
#pragma once

#include <cstdint>

#include "platform/sim/board_state.h"
#include "platform/sim/drive.h"

namespace sim {

// An ESDI command word passed to the drive and its status returned.
inline constexpr std::uint64_t ESDI_COMMAND_NS = 1000000;

// Words 0-9 of the drive's configuration block, low byte first, in the
// first 20 of 512 bytes; the rest zero.
void fill_config_block(const Drive& drive, std::uint8_t* block);

// Hands the ESDI command word in the cylinder registers to the drive and
// returns the drive's 16-bit status: 0 when it took the command.
std::uint16_t run_esdi_command(Drive& drive, BoardState& state);

// The correct command: writes back a correction the CV8450 kept, then puts
// the correction record of the last corrected or failed read in the
// buffer for the host (byte offset in bytes 4-5, high byte first; XOR
// pattern in bytes 6-8).
void run_correct(Drive& drive, BoardState& state);

}  // namespace sim
