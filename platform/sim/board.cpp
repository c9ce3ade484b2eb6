// SPDX-License-Identifier: MIT
#include "platform/sim/board.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/sim/track_layout.h"
#include "platform/sim/vendor_commands.h"

// Sector data moves to and from the host by plain copies of 16-bit words.
static_assert(std::endian::native == std::endian::little);

namespace sim {

namespace {

// What the board still does with no drive selected: its own self test and
// its data stack.
bool board_only(std::uint8_t command) {
    // The test is on the base opcode, as in start_command, which lets these three through when the
    // selected drive is absent.
    const std::uint8_t base = at::base_opcode(command);
    return base == at::opcode::DIAGNOSTIC || base == at::opcode::READ_DATA_STACK ||
           base == at::opcode::WRITE_DATA_STACK;
}

}  // namespace

Board::Board(const MachineConfig& config, std::span<MediaImage> media, BoardState& state, CommandJournal* journal)
    : config_(config), state_(state), access_ns_(config.timing.port_access_ns), journal_(journal) {
    for (int d = 0; d < drive_count(config); ++d) {
        drives_[static_cast<std::size_t>(d)].emplace(config, d, media[static_cast<std::size_t>(d)], state, tally_);
        attached_ |= 1u << d;
    }
    for (std::size_t d = 0; d < MAX_DRIVES; ++d) {
        selectable_[d] = drives_[d] ? &*drives_[d] : &*drives_[0];
        selectable_states_[d] = &selectable_[d]->state();
    }
    settle_interrupted_command();
    arm();
}

// The state is mapped shared and stored field by field, so a program killed
// while the board went from one phase of a command to the next can leave
// the status of one phase beside the phase of the other (busy shown in a
// data phase whose block has all moved). No later access would end such a
// command, and every program after it would wait on it for ever; the board
// ends it as aborted, as it does a command it cannot carry out.
void Board::settle_interrupted_command() {
    const bool busy = (state_.status & at::status::BUSY) != 0;
    const bool drq = (state_.status & at::status::DRQ) != 0;
    bool whole = true;
    switch (state_.phase) {
        case Phase::Idle: whole = !busy && !drq && state_.next_step == Step::End; break;
        case Phase::Busy: whole = busy; break;
        case Phase::DataIn:
        case Phase::DataOut:
            whole = !busy && drq && state_.transfer != Transfer::None && state_.data_pos < state_.data_len;
            break;
    }
    if (whole) return;
    state_.phase = Phase::Idle;
    state_.transfer = Transfer::None;
    state_.next_step = Step::End;
    state_.status = static_cast<std::uint8_t>(idle_status() | at::status::ERROR);
    state_.error = at::error_bit::ABORTED;
}

void Board::power_on(BoardState& s, const MachineConfig& config) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.magic, BOARD_STATE_MAGIC, sizeof s.magic);
    s.version = BOARD_STATE_VERSION;
    s.size = sizeof s;
    s.prng = config.seed * 0x9E3779B97F4A7C15ULL + 1;
    if (s.prng == 0) s.prng = 1;
    for (int d = 0; d < drive_count(config); ++d) {
        const DriveConfig& drive = config.drives[static_cast<std::size_t>(d)];
        DriveState& ds = s.drives[d];
        const int sectors = drive.factory_sectors > 0 ? drive.factory_sectors : MAX_SLOTS;
        ds.bytes_per_sector = static_cast<std::uint16_t>(drive.bytes_per_track / sectors);
        ds.logical_sectors = static_cast<std::uint8_t>(sectors);
        ds.logical_heads = static_cast<std::uint8_t>(drive.heads);
    }
    s.error = at::NO_ERROR_CODE;
    s.status = IDLE_STATUS;
    s.sdh = at::SDH_BASE;
    s.sector = 1;
    s.count = 1;
    s.phase = Phase::Idle;
}

// ---------------------------------------------------------------------------
// Port access
// ---------------------------------------------------------------------------

void Board::status_event() {
    sync_clock();
    if (pacer_ != nullptr) pacer_->keep_pace(state_.clock_ns);
    if (state_.phase == Phase::Busy && state_.clock_ns >= state_.busy_until_ns) {
        // The read on which the busy phase ends already shows it over: the
        // command's busy polls are the reads that showed busy.
        if (tally_.busy_polls > 0) tally_.busy_polls -= 1;
        end_busy();
    }
    arm();
}

void Board::set_pacer(Pacer* pacer) {
    sync_clock();
    pacer_ = pacer;
    checkpoint_reads_ = pacer == nullptr ? 0 : std::max<std::uint64_t>(1, pacer->checkpoint_board_ns() / access_ns_);
    arm();
}

// Gives the result of calling read_status up to max_reads times, but passes over the reads whose
// answer is already known. With reads_left_ at 1000 and a bound of 16384, 999 reads are counted in
// one step and read_status makes the 1000th. On an idle board whose status does not meet the
// condition, the whole bound is used up in one step. A bound of 0 makes no read and returns met as
// false.
platform::PollResult Board::poll_status(const platform::StatusCondition& stop, std::uint64_t max_reads) {
    platform::PollResult result;
    while (result.reads < max_reads) {
        if (reads_left_ > 1 && !stop.met_by(status_)) {
            // The reads before the one on which the busy phase ends return
            // status_, which does not end the poll.
            const std::uint64_t unchanged = std::min(reads_left_ - 1, max_reads - result.reads);
            // At least 1 is left, so the read that ends the busy phase still goes through
            // read_status and has its effects.
            reads_left_ -= unchanged;
            result.reads += unchanged;
            result.status = status_;
            continue;
        }
        result.status = read_status();
        result.reads += 1;
        if (stop.met_by(result.status)) {
            result.met = true;
            break;
        }
    }
    return result;
}

void Board::arm() {
    status_ = state_.status;
    std::uint64_t reads = UINT64_MAX;
    if (state_.phase == Phase::Busy && state_.busy_until_ns != UINT64_MAX) {
        const std::uint64_t left = state_.busy_until_ns > state_.clock_ns ? state_.busy_until_ns - state_.clock_ns : 0;
        reads = std::max<std::uint64_t>(1, (left + access_ns_ - 1) / access_ns_);
    }
    if (checkpoint_reads_ != 0) reads = std::min(reads, checkpoint_reads_);
    reads_left_ = reads_armed_ = reads;
}

// Entry of every access but the status read: brings the clock up to date,
// adds the access, and re-arms the busy end once the access is handled.
struct Board::Access {
    explicit Access(Board& board, std::uint64_t ns) : board_(board) {
        // The access time is added after the sync and before catch_up, so an access that reaches
        // the end of the busy phase already finds the next phase in place.
        board_.sync_clock();
        board_.state_.clock_ns += ns;
        board_.catch_up();
    }
    // Being a destructor, this runs on every return path, so the port handlers can change phase or
    // status and return early without calling arm themselves.
    ~Access() { board_.arm(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Board& board_;
};

std::uint8_t Board::read(std::uint16_t port) {
    if (port == at::port::STATUS_R) return read_status();
    Access access(*this, access_ns_);
    switch (port) {
        case at::port::DATA: {
            // Outside a data-in phase, or with the block used up, the port gives 0xFF and the
            // position stays where it is.
            if ((state_.phase != Phase::DataIn) || state_.data_pos >= state_.data_len) return 0xFF;
            std::uint8_t value = state_.buffer[state_.data_pos++];
            // The byte is taken out before this call, which may go on to the next block and set
            // the position back to 0.
            if (state_.data_pos == state_.data_len) block_moved();
            return value;
        }
        case at::port::ERROR_R: return state_.error;
        case at::port::SECTOR_COUNT: return state_.count;
        case at::port::SECTOR_NUMBER: return state_.sector;
        case at::port::CYLINDER_LOW: return state_.cylinder_low;
        case at::port::CYLINDER_HIGH: return state_.cylinder_high;
        case at::port::SDH: return state_.sdh;
        // The count is in words, split over two ports: with 512 bytes moved it is 256, read as 0
        // here and 1 in the high half. finish leaves data_pos alone, so the count can still be
        // read after the command.
        case at::port::XFER_LO: return static_cast<std::uint8_t>((state_.data_pos / 2) & 0xFF);
        case at::port::XFER_HI: return static_cast<std::uint8_t>((state_.data_pos / 2) >> 8);
        case at::port::PLO: return layout::PLO_SYNC_BYTES;
        case at::port::GAP: return state_.format_gap;
        case at::port::STAT_6740:
            return static_cast<std::uint8_t>((drive_attached(selected_drive()) ? at::stat_6740::DRIVE_READY : 0) |
                                             (state_.phase == Phase::Busy ? at::stat_6740::SEPARATOR_LOCKED : 0));
        default: return 0xFF;
    }
}

void Board::write_access(std::uint16_t port, std::uint8_t value) {
    Access access(*this, access_ns_);
    switch (port) {
        case at::port::DATA:
            if (state_.phase == Phase::DataOut && state_.data_pos < state_.data_len) {
                state_.buffer[state_.data_pos++] = value;
                if (state_.data_pos == state_.data_len) block_moved();
            }
            return;
        case at::port::PRECOMP_W: state_.precomp = value; return;
        case at::port::SECTOR_COUNT: state_.count = value; return;
        case at::port::SECTOR_NUMBER: state_.sector = value; return;
        case at::port::CYLINDER_LOW: state_.cylinder_low = value; return;
        case at::port::CYLINDER_HIGH: state_.cylinder_high = value; return;
        case at::port::SDH:
            state_.sdh = value;
            select_shown();
            return;
        case at::port::COMMAND_W:
            // A paced command starts no sooner than wall time has reached
            // the board clock.
            if (pacer_ != nullptr) pacer_->keep_pace(state_.clock_ns);
            // A reset held on, or the self test after it, ignores commands.
            if ((state_.control & at::control::RESET) != 0 || state_.next_step == Step::ResetDone) return;
            start_command(value);
            return;
        case at::port::FIXED_DISK_CONTROL: {
            const bool was_reset = (state_.control & at::control::RESET) != 0;
            const bool reset = (value & at::control::RESET) != 0;
            state_.control = value;
            if (reset && !was_reset) {
                journal_abandoned();
                state_.phase = Phase::Busy;
                state_.status = at::status::BUSY;
                state_.busy_until_ns = UINT64_MAX;
                state_.next_step = Step::ResetDone;
            } else if (!reset && was_reset) {
                state_.busy_until_ns =
                    config_.faults.busy_after_reset ? UINT64_MAX : state_.clock_ns + config_.timing.reset_ns;
            }
            return;
        }
        default: return;
    }
}

// The host is little-endian: its words are their bytes, low byte first.
void Board::read_words(std::uint16_t* dst, std::size_t count) {
    read_word_bytes(reinterpret_cast<std::uint8_t*>(dst), count);
}

void Board::read_word_bytes(std::uint8_t* dst, std::size_t count) {
    Access access(*this, access_ns_ + count * config_.timing.word_transfer_ns);
    const bool flip = config_.faults.data_bus_flip_bit >= 0 && state_.transfer == Transfer::SectorRead;
    const std::uint16_t flip_mask = flip ? static_cast<std::uint16_t>(1u << config_.faults.data_bus_flip_bit) : 0;
    const auto put = [dst](std::size_t i, std::uint16_t word) {
        dst[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        dst[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    };
    std::size_t i = 0;
    // The whole words left in the block go in one copy (the AT bus, like the
    // host, puts the low byte first); the word that ends the block moves it
    // on exactly as the word-by-word path below does.
    if (state_.phase == Phase::DataIn && state_.data_pos < state_.data_len) {
        const std::size_t whole = std::min<std::size_t>(count, (state_.data_len - state_.data_pos) / 2u);
        std::memcpy(dst, state_.buffer + state_.data_pos, whole * 2u);
        if (flip_mask != 0)
            for (std::size_t k = 0; k < whole; ++k)
                put(k, static_cast<std::uint16_t>((dst[2 * k] | dst[2 * k + 1] << 8) ^ flip_mask));
        state_.data_pos = static_cast<std::uint16_t>(state_.data_pos + whole * 2u);
        i = whole;
        if (whole > 0 && state_.data_pos == state_.data_len) block_moved();
    }
    for (; i < count; ++i) {
        if (state_.phase != Phase::DataIn || state_.data_pos >= state_.data_len) {
            put(i, 0xFFFF);
            continue;
        }
        std::uint16_t word = state_.buffer[state_.data_pos];
        if (state_.data_pos + 1 < state_.data_len)
            word |= static_cast<std::uint16_t>(state_.buffer[state_.data_pos + 1] << 8);
        state_.data_pos = static_cast<std::uint16_t>(std::min<int>(state_.data_pos + 2, state_.data_len));
        put(i, word ^ flip_mask);
        if (state_.data_pos == state_.data_len) block_moved();
    }
}

void Board::write_words(const std::uint16_t* src, std::size_t count) {
    Access access(*this, access_ns_ + count * config_.timing.word_transfer_ns);
    std::size_t i = 0;
    if (state_.phase == Phase::DataOut && state_.data_pos < state_.data_len) {
        const std::size_t whole = std::min<std::size_t>(count, (state_.data_len - state_.data_pos) / 2u);
        std::memcpy(state_.buffer + state_.data_pos, src, whole * 2u);
        state_.data_pos = static_cast<std::uint16_t>(state_.data_pos + whole * 2u);
        i = whole;
        if (whole > 0 && state_.data_pos == state_.data_len) block_moved();
    }
    for (; i < count; ++i) {
        // Words that arrive with no data-out phase open are dropped, but the loop goes on, since
        // block_moved may have opened the next block.
        if (state_.phase != Phase::DataOut || state_.data_pos >= state_.data_len) continue;
        state_.buffer[state_.data_pos] = static_cast<std::uint8_t>(src[i] & 0xFF);
        if (state_.data_pos + 1 < state_.data_len)
            state_.buffer[state_.data_pos + 1] = static_cast<std::uint8_t>(src[i] >> 8);
        state_.data_pos = static_cast<std::uint16_t>(std::min<int>(state_.data_pos + 2, state_.data_len));
        if (state_.data_pos == state_.data_len) block_moved();
    }
}

// ---------------------------------------------------------------------------
// Command phases
// ---------------------------------------------------------------------------

void Board::finish(std::uint8_t status_bits, std::uint8_t error_code) {
    state_.phase = Phase::Idle;
    state_.transfer = Transfer::None;
    state_.next_step = Step::End;
    // Building the status from idle_status drops busy, DRQ and the in-progress bit in one go.
    state_.status = static_cast<std::uint8_t>(idle_status() | status_bits);
    state_.error = error_code;
    if (journal_ != nullptr) journal_->ended(state_, tally_);
}

// The CV8450 shows that a command is under way, from the command write to
// its end, busy and data phases alike; the CV8430 has no such bit.
std::uint8_t Board::in_progress_bit() const { return config_.chip == CHIP_8450 ? at::status::COMMAND_IN_PROGRESS : 0; }

// The step may run before this returns, when until_ns has already been reached, so callers have to
// set end_status, end_error and the block fields first and must not count on the phase still being
// Busy afterwards.
void Board::go_busy(std::uint64_t until_ns, Step next) {
    state_.phase = Phase::Busy;
    state_.status = static_cast<std::uint8_t>(at::status::BUSY | in_progress_bit());
    state_.busy_until_ns = until_ns;
    state_.next_step = next;
    if (state_.clock_ns >= until_ns) end_busy();
}

// For a data-in phase the buffer has to be filled before this call, as the host may read from it
// at the next access. The status of the block, failed or corrected, is shown along with DRQ for
// sector reads alone.
void Board::raise_drq(Phase phase, Transfer transfer, std::uint16_t length) {
    state_.phase = phase;
    state_.transfer = transfer;
    state_.data_pos = 0;
    state_.data_len = length;
    state_.status = static_cast<std::uint8_t>(idle_status() | at::status::DRQ | in_progress_bit() |
                                              (transfer == Transfer::SectorRead ? state_.block_status : 0));
}

void Board::end_busy() {
    switch (state_.next_step) {
        case Step::End: finish(state_.end_status, state_.end_error); break;
        case Step::BlockIn: {
            // Only the first block of a command raises DRQ when it failed; a
            // later failing block ends the command at once (the host stops
            // at the status it shows after the block before). A corrected
            // block, first or later, is offered to the host with DRQ.
            if ((state_.block_status & at::status::ERROR) && state_.blocks_moved > 0) {
                // A failing third block comes here with blocks_moved at 2 and is not offered. A
                // failing first block goes on below with DRQ and the error bit both set, and
                // block_moved ends the command once the host has taken the data.
                finish(state_.block_status, state_.block_error);
                break;
            }
            const bool long_read = at::base_opcode(state_.command) == at::opcode::READ_LONG;
            raise_drq(Phase::DataIn, Transfer::SectorRead,
                      static_cast<std::uint16_t>(long_read ? ecc::CODEWORD_BYTES : ecc::DATA_BYTES));
            if (state_.block_status & at::status::ERROR) state_.error = state_.block_error;
            if (state_.block_status & at::status::CORRECTED) count_corrected_sector();
            break;
        }
        case Step::BlockOut: {
            const bool long_write = at::base_opcode(state_.command) == at::opcode::WRITE_LONG;
            raise_drq(Phase::DataOut, Transfer::SectorWrite,
                      static_cast<std::uint16_t>(long_write ? ecc::CODEWORD_BYTES : ecc::DATA_BYTES));
            break;
        }
        case Step::ResetDone: finish(0, static_cast<std::uint8_t>(config_.faults.reset_code)); break;
    }
}

// A command still open when the next one comes is recorded as abandoned.
void Board::journal_started() {
    if (journal_ == nullptr) return;
    journal_abandoned();
    tally_ = CommandTally{};
    journal_->started(state_, drive_state());
}

void Board::start_command(std::uint8_t command) {
    state_.command = command;
    journal_started();
    state_.command_counts[at::base_opcode(command)] += 1;
    state_.end_status = 0;
    state_.end_error = 0;
    state_.block_status = 0;
    state_.block_error = 0;
    state_.blocks_moved = 0;
    state_.error = 0;
    state_.transfer = Transfer::None;
    const std::uint8_t base = at::base_opcode(command);
    if (base != at::opcode::READ && base != at::opcode::READ_LONG) buffer_holds_zeros_ = false;
    if (!drive_attached(selected_drive()) && !board_only(command)) {
        // No drive answers the select: the board refuses the command.
        finish(at::status::ERROR, at::error_bit::ABORTED);
        return;
    }

    switch (at::base_opcode(command)) {
        case at::opcode::RECALIBRATE: start_recalibrate(); return;
        case at::opcode::SEEK: start_seek(target_cylinder()); return;
        case at::opcode::READ:
        case at::opcode::READ_LONG: start_read(); return;
        case at::opcode::WRITE:
        case at::opcode::WRITE_LONG: start_write(command); return;
        case at::opcode::READ_VERIFY: start_verify(command); return;
        case at::opcode::FORMAT_TRACK: start_format(); return;
        case at::opcode::DIAGNOSTIC: {
            const auto code = static_cast<std::uint8_t>(config_.faults.diagnostic_code);
            state_.end_status = code == at::NO_ERROR_CODE ? 0 : at::status::ERROR;
            state_.end_error = code;
            go_busy(state_.clock_ns + config_.timing.reset_ns, Step::End);
            return;
        }
        case at::opcode::INITIALIZE_DRIVE:
            drive_state().logical_sectors = state_.count;
            drive_state().logical_heads = static_cast<std::uint8_t>((state_.sdh & at::SDH_HEAD_MASK) + 1);
            go_busy(state_.clock_ns + COMMAND_OVERHEAD_NS, Step::End);
            return;
        case at::opcode::CORRECT:
            run_correct(drive(), state_);
            raise_drq(Phase::DataIn, Transfer::CorrectionRecord, ecc::DATA_BYTES);
            return;
        case at::opcode::ESDI_COMMAND: start_esdi_command(); return;
        case at::opcode::READ_DATA_STACK:
            std::memcpy(state_.buffer, state_.data_stack, DATA_STACK_BYTES);
            raise_drq(Phase::DataIn, Transfer::DataStackRead, DATA_STACK_BYTES);
            return;
        case at::opcode::WRITE_DATA_STACK:
            raise_drq(Phase::DataOut, Transfer::DataStackWrite, DATA_STACK_BYTES);
            return;
        case at::opcode::READ_DRIVE_CONFIG:
            fill_config_block(drive(), state_.buffer);
            raise_drq(Phase::DataIn, Transfer::ConfigBlock, ecc::DATA_BYTES);
            return;
        default: finish(at::status::ERROR, at::error_bit::ABORTED); return;
    }
}

// All data of the current block has moved between host and buffer.
void Board::block_moved() {
    switch (state_.transfer) {
        case Transfer::SectorRead: {
            state_.blocks_moved = static_cast<std::uint8_t>(state_.blocks_moved + 1);
            if (state_.block_status & at::status::ERROR) {
                finish(state_.block_status, state_.block_error);
                return;
            }
            if (state_.block_status & at::status::CORRECTED) {
                // A corrected block ends the command; the task file was set
                // when the block was offered.
                finish(state_.block_status, 0);
                return;
            }
            if (state_.remaining == 1) {
                state_.count = static_cast<std::uint8_t>(state_.count - 1);
                finish(0, 0);
                return;
            }
            read_next_block(drive_state().media_time_ns);
            return;
        }
        case Transfer::SectorWrite: write_block(); return;
        case Transfer::FormatTable: format_track(); return;
        case Transfer::DataStackWrite:
            std::memcpy(state_.data_stack, state_.buffer, DATA_STACK_BYTES);
            finish(0, 0);
            return;
        case Transfer::CorrectionRecord:
        case Transfer::DataStackRead:
        case Transfer::ConfigBlock: finish(0, 0); return;
        case Transfer::None: return;
    }
}

void Board::start_esdi_command() {
    const std::uint16_t answer = run_esdi_command(drive(), state_);
    drive_state().esdi_status = answer;
    state_.cylinder_low = static_cast<std::uint8_t>(answer & 0xFF);
    state_.cylinder_high = static_cast<std::uint8_t>(answer >> 8);
    if (answer != 0) {
        state_.end_status = at::status::ERROR;
        state_.end_error = at::error_bit::ABORTED;
    }
    go_busy(std::max(state_.clock_ns + ESDI_COMMAND_NS, drive_state().media_time_ns), Step::End);
}

}  // namespace sim
