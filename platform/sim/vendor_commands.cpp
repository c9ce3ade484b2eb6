// SPDX-License-Identifier: MIT
#include "platform/sim/vendor_commands.h"

#include <cstring>

#include "platform/at_controller.h"
#include "platform/sim/track_layout.h"

namespace sim {

// Carries out the board's own commands on the drive's state and the board's sector buffer.
// fill_config_block describes the drive in ten words, and run_esdi_command calls it to answer a
// configuration request one word at a time. A sector length set through run_esdi_command is kept
// in the drive's state, so later configuration blocks show it. That request and run_correct both
// overwrite the data bytes of state.buffer.
void fill_config_block(const Drive& drive, std::uint8_t* block) {
    const DriveConfig& config = drive.config();
    const std::uint16_t bytes_per_sector = drive.state().bytes_per_sector;
    std::memset(block, 0, ecc::DATA_BYTES);
    // The eighth word is what a slot has left after its check bytes: 600 bytes leave 600 - 565 =
    // 35, and a length of 565 or less gives 0 instead of wrapping round in 16 bits.
    const std::uint16_t words[10] = {
        0x004A,  // general config: fixed drive, soft sectored, transfer rate above 5 Mbit/s
        static_cast<std::uint16_t>(config.cylinders),
        0,  // no removable cylinders
        static_cast<std::uint16_t>(config.heads),
        static_cast<std::uint16_t>(config.bytes_per_track),
        bytes_per_sector,
        static_cast<std::uint16_t>(drive.slots_per_track()),
        static_cast<std::uint16_t>(bytes_per_sector > layout::CHECK_END ? bytes_per_sector - layout::CHECK_END : 0),
        layout::PLO_SYNC_BYTES,
        0,  // no vendor status words
    };
    for (int i = 0; i < 10; ++i) {
        block[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        block[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

std::uint16_t run_esdi_command(Drive& drive, BoardState& state) {
    const DriveConfig& config = drive.config();
    DriveState& own = drive.state();
    const std::uint16_t word = static_cast<std::uint16_t>(state.cylinder_low | (state.cylinder_high << 8));
    const int esdi_opcode = word >> at::ESDI_OPCODE_SHIFT;
    const int parameter = word & at::ESDI_PARAMETER_MASK;
    switch (esdi_opcode) {
        case at::esdi_opcode::SEEK:
            // Cylinders count from 0, so a parameter equal to the count is already past the last
            // one; it is refused before the drive moves.
            if (parameter >= config.cylinders) return at::esdi_status::PARAMETER_ERROR;
            own.media_time_ns = drive.seek_to(parameter);
            return 0;
        case at::esdi_opcode::RECALIBRATE: own.media_time_ns = drive.seek_to(0); return 0;
        case at::esdi_opcode::REQUEST_STATUS: return 0;  // all well
        case at::esdi_opcode::REQUEST_CONFIGURATION: {
            // The block is built in the sector buffer, as for the board's
            // own configuration command, and the parameter picks the word.
            fill_config_block(drive, state.buffer);
            // The product is taken before the remainder, so the offset is even and at most 510,
            // and byte + 1 stays inside the block. Parameter 3 picks bytes 6 and 7, the head
            // count; words from 10 up read as zero.
            const int byte = 2 * (parameter & 0xFF) % ecc::DATA_BYTES;
            return static_cast<std::uint16_t>(state.buffer[byte] | (state.buffer[byte + 1] << 8));
        }
        case at::esdi_opcode::RESET_ATTENTION:
        case at::esdi_opcode::DATA_STROBE_OFFSET:
        case at::esdi_opcode::TRACK_OFFSET:
        case at::esdi_opcode::DIAGNOSTIC: return 0;
        case at::esdi_opcode::SET_BYTES_PER_SECTOR:
            // A length no slot fits in would leave the drive unformattable.
            if (layout::slots_that_fit(config.bytes_per_track, parameter) < 1) return at::esdi_status::PARAMETER_ERROR;
            // Only lengths from 575 (565 plus the 10-byte gap) up to the whole track get here.
            own.bytes_per_sector = static_cast<std::uint16_t>(parameter);
            return 0;
        default: return at::esdi_status::INVALID_COMMAND;
    }
}

void run_correct(Drive& drive, BoardState& state) {
    drive.write_back_correction();
    // Clears what an earlier command left, so the host finds zeros after the record.
    std::memset(state.buffer, 0, ecc::DATA_BYTES);
    std::memcpy(state.buffer, drive.state().correction, CORRECTION_RECORD_BYTES);
}

}  // namespace sim
