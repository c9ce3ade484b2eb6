// SPDX-License-Identifier: MIT
// esdixcmd: the board's extra data commands, reading and writing its data
// stack and reading the drive configuration, through one transfer buffer.
#pragma once

#include <cstdint>

#include "esdi/common/esdi.h"

namespace esdixcmd {

// Keeps its content from one menu choice to the next, so a block read with
// one choice can be listed or written back with another. Zero at start.
extern std::uint16_t transfer_buffer[esdi::BLOCK_WORDS];

// Issues `opcode` and moves one block from the board into transfer_buffer.
void read_block(std::uint8_t opcode);
// Issues `opcode` and moves transfer_buffer to the board.
void write_block(std::uint8_t opcode);
// Lists transfer_buffer, twelve words to a line.
void show_transfer_buffer();

}  // namespace esdixcmd
