// SPDX-License-Identifier: MIT
// The AT commands that reach the media: read, write, verify, format, seek
// and recalibrate, each a sequence of board phases around the drive's work,
// and the addressing of multi-sector commands.
#include "platform/sim/board.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/sector_copy.h"

namespace sim {

namespace {

// The command's retry-disable bit.
Retries retries_of(std::uint8_t command) {
    return (command & at::RETRY_DISABLE) == 0 ? Retries::Enabled : Retries::Disabled;
}

}  // namespace

// ---------------------------------------------------------------------------
// Addressing
// ---------------------------------------------------------------------------

// The next sector of a multi-sector command: the next sector number, then
// sector 1 of the next head, then of the next cylinder.
void Board::advance_address() {
    state_.count = static_cast<std::uint8_t>(state_.count - 1);
    if (state_.sector < drive_state().logical_sectors) {
        state_.sector = static_cast<std::uint8_t>(state_.sector + 1);
        return;
    }
    state_.sector = 1;
    int head = target_head() + 1;
    if (head >= drive_state().logical_heads) {
        head = 0;
        const int cylinder = target_cylinder() + 1;
        state_.cylinder_low = static_cast<std::uint8_t>(cylinder & 0xFF);
        state_.cylinder_high = static_cast<std::uint8_t>((cylinder >> 8) & 0xFF);
    }
    state_.sdh = static_cast<std::uint8_t>((state_.sdh & ~at::SDH_HEAD_MASK) | (head & at::SDH_HEAD_MASK));
}

// Moves the command on to its next sector, seeking when that sector lies on
// another cylinder of the drive; returns when the media work may go on.
std::uint64_t Board::step_to_next_sector(std::uint64_t when) {
    advance_address();
    const int cylinder = target_cylinder();
    if (cylinder != drive_state().actuator_cylinder && drive().on_drive(cylinder, 0))
        when = std::max(when, drive().seek_to(cylinder));
    return when;
}

// A corrected sector is counted off as soon as its block is offered. In a
// command of more than one sector the sector register then already shows
// the next sector number, and a host that finds corrected data in a
// multi-sector read takes the sector before the register as the corrected
// one. The last sector of a track has no next number on that track: there
// the register keeps the corrected sector, which the host takes as it is.
void Board::count_corrected_sector() {
    const bool several_sectors = state_.blocks_moved > 0 || state_.remaining != 1;
    state_.count = static_cast<std::uint8_t>(state_.count - 1);
    if (several_sectors && state_.sector < drive_state().logical_sectors)
        state_.sector = static_cast<std::uint8_t>(state_.sector + 1);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

// Moves the heads to the command's cylinder when the drive has it (a
// cylinder it lacks fails at the sector); returns when the media operation
// may begin.
std::uint64_t Board::seek_to_target() {
    const int cylinder = target_cylinder();
    return drive().on_drive(cylinder, 0) ? drive().seek_to(cylinder)
                                         : std::max(state_.clock_ns, drive_state().media_time_ns);
}

void Board::start_read() {
    state_.remaining = state_.count;
    drive_state().media_time_ns = seek_to_target();
    read_next_block(drive_state().media_time_ns);
}

// Reads the next sector of the command into the buffer, from `start_ns`
// on; DRQ rises when it is there and the host is ready for it.
void Board::read_next_block(std::uint64_t start_ns) {
    if (state_.transfer == Transfer::SectorRead) {
        // The previous block has gone to the host: move on to the next sector.
        state_.remaining = static_cast<std::uint8_t>(state_.remaining - 1);
        start_ns = step_to_next_sector(start_ns);
    }
    const SectorOutcome outcome = drive().read_sector(target_cylinder(), target_head(), state_.sector, start_ns,
                                                      retries_of(state_.command), ReadPurpose::Data, state_.buffer);
    if (outcome.stored != nullptr)
        take_stored_block(outcome);
    else
        buffer_holds_zeros_ = false;
    state_.block_status = outcome.status;
    state_.block_error = outcome.error;
    drive_state().media_time_ns = outcome.end_ns;
    if (outcome.status & at::status::ERROR) state_.end_error = outcome.error;
    state_.transfer = Transfer::None;
    go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::BlockIn);
}

// The one copy of a sector read clean: from the media into the buffer. A
// zero sector is not copied over the zero sector the buffer already holds.
void Board::take_stored_block(const SectorOutcome& outcome) {
    if (outcome.zeros && buffer_holds_zeros_) return;
    copy_sector_bytes<ecc::CODEWORD_BYTES>(state_.buffer, outcome.stored);
    buffer_holds_zeros_ = outcome.zeros;
}

void Board::start_write(std::uint8_t command) {
    state_.remaining = state_.count;
    drive_state().media_time_ns = seek_to_target();
    const bool long_write = at::base_opcode(command) == at::opcode::WRITE_LONG;
    raise_drq(Phase::DataOut, Transfer::SectorWrite,
              static_cast<std::uint16_t>(long_write ? ecc::CODEWORD_BYTES : ecc::DATA_BYTES));
}

// The host has filled the buffer with one block: write it to its sector.
void Board::write_block() {
    const Retries retries = retries_of(state_.command);
    const bool long_write = at::base_opcode(state_.command) == at::opcode::WRITE_LONG;
    const std::uint64_t start = std::max(state_.clock_ns, drive_state().media_time_ns);
    const SectorOutcome outcome =
        drive().write_sector(target_cylinder(), target_head(), state_.sector, start, retries, state_.buffer,
                             long_write ? state_.buffer + ecc::DATA_BYTES : nullptr);
    drive_state().media_time_ns = outcome.end_ns;
    state_.transfer = Transfer::None;
    if (outcome.status & at::status::ERROR) {
        state_.end_status = outcome.status;
        state_.end_error = outcome.error;
        go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::End);
        return;
    }
    if (state_.remaining == 1) {
        state_.count = static_cast<std::uint8_t>(state_.count - 1);
        go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::End);
        return;
    }
    state_.remaining = static_cast<std::uint8_t>(state_.remaining - 1);
    drive_state().media_time_ns = step_to_next_sector(drive_state().media_time_ns);
    go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::BlockOut);
}

void Board::start_verify(std::uint8_t command) {
    const Retries retries = retries_of(command);
    std::uint64_t when = seek_to_target();
    int remaining = state_.count == 0 ? 256 : state_.count;
    std::uint8_t corrected = 0;
    std::uint8_t codeword[ecc::CODEWORD_BYTES];
    // A track verified as one holding zeros a command ago is taken so from
    // its first sector on.
    bool zeros_ahead = drive().known_zero_track(target_cylinder(), target_head());
    while (true) {
        // Once a sector of a track read as one known to hold zeros, the
        // sectors after it read clean too: those before the one that ends
        // the command or leaves the track are taken together, counted off
        // and stepped past as one by one below.
        if (zeros_ahead && remaining > 1 && state_.sector < drive_state().logical_sectors) {
            zeros_ahead = false;
            const int ahead = std::min(remaining - 1, drive_state().logical_sectors - state_.sector);
            const int clean = drive().verify_zero_sectors(target_cylinder(), target_head(), state_.sector, ahead, when);
            remaining -= clean;
            state_.count = static_cast<std::uint8_t>(state_.count - clean);
            state_.sector = static_cast<std::uint8_t>(state_.sector + clean);
        }
        const SectorOutcome outcome = drive().read_sector(target_cylinder(), target_head(), state_.sector, when,
                                                          retries, ReadPurpose::Verify, codeword);
        when = outcome.end_ns;
        if (outcome.status & at::status::ERROR) {
            state_.end_status = static_cast<std::uint8_t>(outcome.status | corrected);
            state_.end_error = outcome.error;
            break;
        }
        corrected |= outcome.status & at::status::CORRECTED;
        if (remaining == 1) {
            state_.count = static_cast<std::uint8_t>(state_.count - 1);
            state_.end_status = corrected;
            break;
        }
        --remaining;
        when = step_to_next_sector(when);
        zeros_ahead = outcome.zeros && state_.sector != 1;  // still on the track
    }
    drive_state().media_time_ns = when;
    go_busy(when, Step::End);
}

void Board::start_format() {
    state_.format_count = state_.count;
    state_.format_gap = state_.sector;
    drive_state().media_time_ns = seek_to_target();
    raise_drq(Phase::DataOut, Transfer::FormatTable, ecc::DATA_BYTES);
}

// The format table is in the buffer: lay the slots down from the index on.
void Board::format_track() {
    state_.transfer = Transfer::None;
    const std::uint64_t start = std::max(state_.clock_ns, drive_state().media_time_ns);
    const int count = state_.format_count == 0 ? 256 : state_.format_count;
    const SectorOutcome outcome = drive().format_track(target_cylinder(), target_head(), start, count, state_.buffer);
    state_.end_status = outcome.status;
    state_.end_error = outcome.error;
    go_busy(outcome.end_ns, Step::End);
}

void Board::start_seek(int cylinder) {
    if (!drive().on_drive(cylinder, target_head())) {
        // The drive refuses a cylinder it does not have; the heads stay put
        // and the board finds no ID there.
        state_.end_status = at::status::ERROR;
        state_.end_error = at::error_bit::ID_NOT_FOUND;
        go_busy(state_.clock_ns + config_.timing.seek_settle_ns, Step::End);
        return;
    }
    drive_state().media_time_ns = drive().seek_to(cylinder);
    go_busy(drive_state().media_time_ns, Step::End);
}

void Board::start_recalibrate() {
    if (config_.faults.track0_fault) {
        // The board steps out for a full stroke and never sees track 0.
        state_.end_status = at::status::ERROR;
        state_.end_error = at::error_bit::TRACK0;
        go_busy(state_.clock_ns + config_.timing.seek_settle_ns +
                    static_cast<std::uint64_t>(drive().config().cylinders) * config_.timing.seek_per_cylinder_ns,
                Step::End);
        return;
    }
    drive_state().media_time_ns = drive().seek_to(0);
    go_busy(drive_state().media_time_ns, Step::End);
}

}  // namespace sim
