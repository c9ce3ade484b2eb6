#include "platform/sim/board.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Sector data moves to and from the host by plain copies of 16-bit words.
static_assert(std::endian::native == std::endian::little);

namespace sim {

namespace {

// Time the board's microcontroller takes to take a command that needs no
// media access (parameters, vendor commands).
constexpr std::uint64_t COMMAND_OVERHEAD_NS = 50000;
// An ESDI command word passed to the drive and its status returned.
constexpr std::uint64_t ESDI_COMMAND_NS = 1000000;

constexpr std::uint8_t IDLE_STATUS = status::READY | status::SEEK_COMPLETE;

// xorshift64*: the machine's seeded generator for intermittent defects.
std::uint64_t next_random(std::uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

// ESDI status word bits returned by the pass-through command.
constexpr std::uint16_t ESDI_INVALID_COMMAND = 0x0001;
constexpr std::uint16_t ESDI_PARAMETER_ERROR = 0x0002;

}  // namespace

Board::Board(const MachineConfig& config, MediaImage& media, BoardState& state, CommandJournal* journal)
    : config_(config),
      media_(media),
      state_(state),
      access_ns_(config.timing.port_access_ns),
      revolution_ns_(60ULL * 1000000000ULL / static_cast<std::uint64_t>(config.rpm)),
      defects_by_track_(static_cast<std::size_t>(config.cylinders) * config.heads),
      journal_(journal) {
    for (const Defect& d : config.defects)
        defects_by_track_[static_cast<std::size_t>(d.cylinder) * config.heads + d.head].push_back(d);
    arm();
}

void Board::power_on(BoardState& s, const MachineConfig& config) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.magic, BOARD_STATE_MAGIC, sizeof s.magic);
    s.version = BOARD_STATE_VERSION;
    s.size = sizeof s;
    s.prng = config.seed * 0x9E3779B97F4A7C15ULL + 1;
    if (s.prng == 0) s.prng = 1;
    const int sectors = config.factory_sectors > 0 ? config.factory_sectors : MAX_SLOTS;
    s.bytes_per_sector = static_cast<std::uint16_t>(config.bytes_per_track / sectors);
    s.logical_sectors = static_cast<std::uint8_t>(sectors);
    s.logical_heads = static_cast<std::uint8_t>(config.heads);
    s.error = error::NO_ERROR_CODE;
    s.status = IDLE_STATUS;
    s.sdh = 0xA0;
    s.sector = 1;
    s.count = 1;
    s.phase = Phase::Idle;
}

// ---------------------------------------------------------------------------
// Port access
// ---------------------------------------------------------------------------

void Board::status_event() {
    sync_clock();
    // The read on which the busy phase ends already shows it over: the
    // command's busy polls are the reads that showed busy.
    if (tally_.busy_polls > 0) tally_.busy_polls -= 1;
    catch_up();
    arm();
}

void Board::arm() {
    status_ = state_.status;
    if (state_.phase != Phase::Busy || state_.busy_until_ns == UINT64_MAX) {
        reads_left_ = reads_armed_ = UINT64_MAX;
        return;
    }
    const std::uint64_t left = state_.busy_until_ns > state_.clock_ns ? state_.busy_until_ns - state_.clock_ns : 0;
    reads_left_ = reads_armed_ = std::max<std::uint64_t>(1, (left + access_ns_ - 1) / access_ns_);
}

// Entry of every access but the status read: brings the clock up to date,
// adds the access, and re-arms the busy end once the access is handled.
struct Board::Access {
    explicit Access(Board& board, std::uint64_t ns) : board_(board) {
        board_.sync_clock();
        board_.state_.clock_ns += ns;
        board_.catch_up();
    }
    ~Access() { board_.arm(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Board& board_;
};

std::uint8_t Board::read(std::uint16_t port) {
    if (port == reg::STATUS_R) return read_status();
    Access access(*this, access_ns_);
    switch (port) {
        case reg::DATA: {
            if ((state_.phase != Phase::DataIn) || state_.data_pos >= state_.data_len) return 0xFF;
            std::uint8_t value = state_.buffer[state_.data_pos++];
            if (state_.data_pos == state_.data_len) block_moved();
            return value;
        }
        case reg::ERROR_R: return state_.error;
        case reg::SECTOR_COUNT: return state_.count;
        case reg::SECTOR_NUMBER: return state_.sector;
        case reg::CYLINDER_LOW: return state_.cylinder_low;
        case reg::CYLINDER_HIGH: return state_.cylinder_high;
        case reg::SDH: return state_.sdh;
        case reg::XFER_LO: return static_cast<std::uint8_t>((state_.data_pos / 2) & 0xFF);
        case reg::XFER_HI: return static_cast<std::uint8_t>((state_.data_pos / 2) >> 8);
        case reg::PLO: return layout::PLO_SYNC_BYTES;
        case reg::GAP: return state_.format_gap;
        case reg::SEPARATOR_STATUS:
            // Bit 0: the data separator is locked to a data field (a media
            // transfer is under way); bit 7: the drive is selected and ready.
            return static_cast<std::uint8_t>(0x80 | (state_.phase == Phase::Busy ? 0x01 : 0x00));
        default: return 0xFF;
    }
}

void Board::write(std::uint16_t port, std::uint8_t value) {
    Access access(*this, access_ns_);
    switch (port) {
        case reg::DATA:
            if (state_.phase == Phase::DataOut && state_.data_pos < state_.data_len) {
                state_.buffer[state_.data_pos++] = value;
                if (state_.data_pos == state_.data_len) block_moved();
            }
            return;
        case reg::PRECOMP_W: state_.precomp = value; return;
        case reg::SECTOR_COUNT: state_.count = value; return;
        case reg::SECTOR_NUMBER: state_.sector = value; return;
        case reg::CYLINDER_LOW: state_.cylinder_low = value; return;
        case reg::CYLINDER_HIGH: state_.cylinder_high = value; return;
        case reg::SDH: state_.sdh = value; return;
        case reg::COMMAND_W:
            // A reset held on, or the self test after it, ignores commands.
            if ((state_.control & control::RESET) != 0 || state_.next_step == Step::ResetDone) return;
            start_command(value);
            return;
        case reg::CONTROL: {
            const bool was_reset = (state_.control & control::RESET) != 0;
            const bool reset = (value & control::RESET) != 0;
            state_.control = value;
            if (reset && !was_reset) {
                journal_abandoned();
                state_.phase = Phase::Busy;
                state_.status = status::BUSY;
                state_.busy_until_ns = UINT64_MAX;
                state_.next_step = Step::ResetDone;
            } else if (!reset && was_reset) {
                state_.busy_until_ns = config_.faults.busy_after_reset ? UINT64_MAX
                                                                        : state_.clock_ns + config_.timing.reset_ns;
            }
            return;
        }
        default: return;
    }
}

void Board::read_words(std::uint16_t* dst, std::size_t count) {
    Access access(*this, access_ns_ + count * config_.timing.word_transfer_ns);
    const bool flip = config_.faults.data_bus_flip_bit >= 0 && state_.transfer == Transfer::SectorRead;
    const std::uint16_t flip_mask = flip ? static_cast<std::uint16_t>(1u << config_.faults.data_bus_flip_bit) : 0;
    std::size_t i = 0;
    // The whole words left in the block go in one copy (the AT bus, like the
    // host, puts the low byte first); the word that ends the block moves it
    // on exactly as the word-by-word path below does.
    if (state_.phase == Phase::DataIn && state_.data_pos < state_.data_len) {
        const std::size_t whole = std::min<std::size_t>(count, (state_.data_len - state_.data_pos) / 2u);
        std::memcpy(dst, state_.buffer + state_.data_pos, whole * 2u);
        if (flip_mask != 0)
            for (std::size_t k = 0; k < whole; ++k) dst[k] ^= flip_mask;
        state_.data_pos = static_cast<std::uint16_t>(state_.data_pos + whole * 2u);
        i = whole;
        if (whole > 0 && state_.data_pos == state_.data_len) block_moved();
    }
    for (; i < count; ++i) {
        if (state_.phase != Phase::DataIn || state_.data_pos >= state_.data_len) {
            dst[i] = 0xFFFF;
            continue;
        }
        std::uint16_t word = state_.buffer[state_.data_pos];
        if (state_.data_pos + 1 < state_.data_len) word |= static_cast<std::uint16_t>(state_.buffer[state_.data_pos + 1] << 8);
        state_.data_pos = static_cast<std::uint16_t>(std::min<int>(state_.data_pos + 2, state_.data_len));
        dst[i] = word ^ flip_mask;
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
        if (state_.phase != Phase::DataOut || state_.data_pos >= state_.data_len) continue;
        state_.buffer[state_.data_pos] = static_cast<std::uint8_t>(src[i] & 0xFF);
        if (state_.data_pos + 1 < state_.data_len) state_.buffer[state_.data_pos + 1] = static_cast<std::uint8_t>(src[i] >> 8);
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
    state_.status = static_cast<std::uint8_t>(IDLE_STATUS | status_bits);
    state_.error = error_code;
    if (journal_ != nullptr) journal_->ended(state_, tally_);
}

void Board::go_busy(std::uint64_t until_ns, Step next) {
    state_.phase = Phase::Busy;
    state_.status = status::BUSY;
    state_.busy_until_ns = until_ns;
    state_.next_step = next;
    if (state_.clock_ns >= until_ns) end_busy();
}

void Board::raise_drq(Phase phase, Transfer transfer, std::uint16_t length) {
    state_.phase = phase;
    state_.transfer = transfer;
    state_.data_pos = 0;
    state_.data_len = length;
    state_.status = static_cast<std::uint8_t>(IDLE_STATUS | status::DRQ |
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
            if ((state_.block_status & status::ERROR) && state_.blocks_moved > 0) {
                finish(state_.block_status, state_.block_error);
                break;
            }
            const bool long_read = (state_.command & 0xFE) == opcode::READ_LONG;
            raise_drq(Phase::DataIn, Transfer::SectorRead,
                      static_cast<std::uint16_t>(long_read ? ecc::CODEWORD_BYTES : ecc::DATA_BYTES));
            if (state_.block_status & status::ERROR) state_.error = state_.block_error;
            if (state_.block_status & status::CORRECTED) count_corrected_sector();
            break;
        }
        case Step::BlockOut: {
            const bool long_write = (state_.command & 0xFE) == opcode::WRITE_LONG;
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
    journal_->started(state_);
}

void Board::start_command(std::uint8_t command) {
    state_.command = command;
    journal_started();
    state_.command_counts[opcode::base_opcode(command)] += 1;
    state_.end_status = 0;
    state_.end_error = 0;
    state_.block_status = 0;
    state_.block_error = 0;
    state_.blocks_moved = 0;
    state_.error = 0;
    state_.transfer = Transfer::None;

    switch (command & 0xF0) {
        case opcode::RECALIBRATE: start_recalibrate(); return;
        case opcode::SEEK: start_seek(target_cylinder()); return;
        default: break;
    }
    switch (command) {
        case 0x20: case 0x21: case 0x22: case 0x23: start_read(); return;
        case 0x30: case 0x31: case 0x32: case 0x33: start_write(command); return;
        case 0x40: case 0x41: start_verify(command); return;
        case opcode::FORMAT: start_format(); return;
        case opcode::DIAGNOSE: {
            const auto code = static_cast<std::uint8_t>(config_.faults.diagnostic_code);
            state_.end_status = code == error::NO_ERROR_CODE ? 0 : status::ERROR;
            state_.end_error = code;
            go_busy(state_.clock_ns + config_.timing.reset_ns, Step::End);
            return;
        }
        case opcode::SET_PARAMETERS:
            state_.logical_sectors = state_.count;
            state_.logical_heads = static_cast<std::uint8_t>((state_.sdh & 0x0F) + 1);
            go_busy(state_.clock_ns + COMMAND_OVERHEAD_NS, Step::End);
            return;
        case 0x08: case 0x09: start_correct(); return;
        case opcode::ESDI_COMMAND: start_esdi_command(); return;
        case opcode::READ_DATA_STACK:
            std::memcpy(state_.buffer, state_.data_stack, DATA_STACK_BYTES);
            raise_drq(Phase::DataIn, Transfer::DataStackRead, DATA_STACK_BYTES);
            return;
        case opcode::WRITE_DATA_STACK:
            raise_drq(Phase::DataOut, Transfer::DataStackWrite, DATA_STACK_BYTES);
            return;
        case opcode::READ_CONFIG:
            fill_config_block();
            raise_drq(Phase::DataIn, Transfer::ConfigBlock, ecc::DATA_BYTES);
            return;
        default:
            finish(status::ERROR, error::ABORTED);
            return;
    }
}

// All data of the current block has moved between host and buffer.
void Board::block_moved() {
    switch (state_.transfer) {
        case Transfer::SectorRead: {
            state_.blocks_moved = static_cast<std::uint8_t>(state_.blocks_moved + 1);
            if (state_.block_status & status::ERROR) {
                finish(state_.block_status, state_.block_error);
                return;
            }
            if (state_.block_status & status::CORRECTED) {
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
            read_next_block(state_.media_time_ns);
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
        case Transfer::ConfigBlock:
            finish(0, 0);
            return;
        case Transfer::None: return;
    }
}

// ---------------------------------------------------------------------------
// Addressing and timing
// ---------------------------------------------------------------------------

std::uint64_t Board::bytes_ns(int bytes) const {
    return static_cast<std::uint64_t>(bytes) * revolution_ns_ / static_cast<std::uint64_t>(config_.bytes_per_track);
}

// The moment, at or after `after_ns`, when byte `byte_in_slot` of the slot
// passes under the head.
std::uint64_t Board::slot_pass_ns(const TrackRecord& track, int slot, std::uint64_t after_ns, int byte_in_slot) const {
    const std::uint64_t offset = bytes_ns(slot * track.sector_bytes + byte_in_slot) % revolution_ns_;
    const std::uint64_t position = after_ns % revolution_ns_;
    const std::uint64_t wait = (offset + revolution_ns_ - position) % revolution_ns_;
    return after_ns + wait;
}

// Moves the heads; returns when they have settled.
std::uint64_t Board::seek_to(int cylinder) {
    const int distance = std::abs(cylinder - static_cast<int>(state_.actuator_cylinder));
    state_.actuator_cylinder = static_cast<std::uint16_t>(cylinder);
    const std::uint64_t start = std::max(state_.clock_ns, state_.media_time_ns);
    if (distance == 0) return start;
    return start + config_.timing.seek_settle_ns + static_cast<std::uint64_t>(distance) * config_.timing.seek_per_cylinder_ns;
}

// The next sector of a multi-sector command: the next sector number, then
// sector 1 of the next head, then of the next cylinder.
void Board::advance_address() {
    state_.count = static_cast<std::uint8_t>(state_.count - 1);
    if (state_.sector < state_.logical_sectors) {
        state_.sector = static_cast<std::uint8_t>(state_.sector + 1);
        return;
    }
    state_.sector = 1;
    int head = target_head() + 1;
    if (head >= state_.logical_heads) {
        head = 0;
        const int cylinder = target_cylinder() + 1;
        state_.cylinder_low = static_cast<std::uint8_t>(cylinder & 0xFF);
        state_.cylinder_high = static_cast<std::uint8_t>((cylinder >> 8) & 0xFF);
    }
    state_.sdh = static_cast<std::uint8_t>((state_.sdh & 0xF0) | (head & 0x0F));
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
    if (several_sectors && state_.sector < state_.logical_sectors) state_.sector = static_cast<std::uint8_t>(state_.sector + 1);
}

bool Board::defect_shows(const Defect& defect) {
    if (defect.probability >= 1.0) return true;
    const double draw = static_cast<double>(next_random(state_.prng) >> 11) * (1.0 / 9007199254740992.0);
    return draw < defect.probability;
}

// Whether a defect that shows on this pass covers any byte of the slot's
// region [begin, end).
bool Board::region_hit(int track_index, const TrackRecord& track, int slot, int begin, int end) {
    const long region_begin = static_cast<long>(slot) * track.sector_bytes + begin;
    const long region_end = static_cast<long>(slot) * track.sector_bytes + end;
    bool hit = false;
    for (const Defect& d : defects_by_track_[static_cast<std::size_t>(track_index)]) {
        const long first = d.byte;
        const long last = d.byte + (d.bits + 7) / 8;  // one past the last byte touched
        if (last <= region_begin || first >= region_end) continue;
        if (defect_shows(d)) hit = true;
    }
    return hit;
}

// Inverts the codeword bits that defects showing on this pass cover.
void Board::apply_defects(int track_index, const TrackRecord& track, int slot, std::uint8_t* codeword) {
    const long data_bit0 = (static_cast<long>(slot) * track.sector_bytes + layout::DATA_BEGIN) * 8;
    const long data_bits = static_cast<long>(ecc::CODEWORD_BYTES) * 8;
    for (const Defect& d : defects_by_track_[static_cast<std::size_t>(track_index)]) {
        const long first = static_cast<long>(d.byte) * 8 - data_bit0;
        const long last = first + d.bits;
        if (last <= 0 || first >= data_bits) continue;
        if (!defect_shows(d)) continue;
        for (long bit = std::max(first, 0L); bit < std::min(last, data_bits); ++bit)
            codeword[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
}

int Board::find_slot(const TrackRecord& track, int track_index, int sector, std::uint64_t& when, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) tally_.retried();
        int best = -1;
        std::uint64_t best_ns = UINT64_MAX;
        for (int k = 0; k < track.slot_count; ++k) {
            if (track.slots[k].sector != sector) continue;
            const std::uint64_t pass = slot_pass_ns(track, k, when, 0);
            if (pass < best_ns) {
                best_ns = pass;
                best = k;
            }
        }
        if (best >= 0 && !region_hit(track_index, track, best, layout::ID_BEGIN, layout::ID_END)) {
            when = best_ns + bytes_ns(layout::ID_END);
            return best;
        }
        // The board watches a whole revolution for the ID before it gives up.
        when += revolution_ns_;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Media access
// ---------------------------------------------------------------------------

void Board::save_correction(int cylinder, int head, int sector, const ecc::Decoded& decoded, bool pending) {
    std::memset(state_.correction, 0, sizeof state_.correction);
    state_.correction[0] = static_cast<std::uint8_t>(cylinder >> 8);
    state_.correction[1] = static_cast<std::uint8_t>(cylinder & 0xFF);
    state_.correction[2] = static_cast<std::uint8_t>(head);
    state_.correction[3] = static_cast<std::uint8_t>(sector);
    if (decoded.outcome == ecc::Outcome::Corrected) {
        state_.correction[4] = static_cast<std::uint8_t>(decoded.byte_offset >> 8);
        state_.correction[5] = static_cast<std::uint8_t>(decoded.byte_offset & 0xFF);
        state_.correction[6] = decoded.pattern[0];
        state_.correction[7] = decoded.pattern[1];
        state_.correction[8] = decoded.pattern[2];
    }
    state_.correction[9] = decoded.outcome == ecc::Outcome::Corrected ? 1 : 2;
    state_.correction_pending = pending ? 1 : 0;
    state_.correction_cylinder = static_cast<std::uint16_t>(cylinder);
    state_.correction_head = static_cast<std::uint8_t>(head);
    state_.correction_sector = static_cast<std::uint8_t>(sector);
}

Board::SectorOutcome Board::read_sector(int cylinder, int head, int sector, std::uint64_t start_ns, bool retries,
                                        bool verify, std::uint8_t* codeword) {
    SectorOutcome out;
    std::uint64_t when = start_ns;
    state_.sectors_read += 1;
    tally_.sector_reached();
    const int attempts = 1 + (retries ? config_.retries : 0);
    if (!on_drive(cylinder, head)) {
        out.status = status::ERROR;
        out.error = error::ID_NOT_FOUND;
        out.end_ns = when + revolution_ns_;
        return out;
    }
    const TrackRecord& track = media_.track(cylinder, head);
    const int track_index = cylinder * config_.heads + head;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) tally_.retried();
        const int slot = find_slot(track, track_index, sector, when, attempts - attempt);
        if (slot < 0) {
            out.status = status::ERROR;
            out.error = error::ID_NOT_FOUND;
            out.end_ns = when;
            return out;
        }
        const SlotRecord& record = track.slots[slot];
        if (record.flag & 0x80) {
            out.status = status::ERROR;
            out.error = error::BAD_BLOCK;
            out.end_ns = when;
            return out;
        }
        const std::uint64_t data_end = slot_pass_ns(track, slot, when, layout::CHECK_END);
        if (region_hit(track_index, track, slot, layout::DAM_BEGIN, layout::DAM_END)) {
            out.status = status::ERROR;
            out.error = error::DAM_NOT_FOUND;
            out.end_ns = data_end;
            when = data_end;
            continue;
        }
        std::memcpy(codeword, record.data, ecc::DATA_BYTES);
        std::memcpy(codeword + ecc::DATA_BYTES, record.check, ecc::CHECK_BYTES);
        apply_defects(track_index, track, slot, codeword);
        out.end_ns = data_end;
        when = data_end;

        std::uint8_t raw[ecc::CODEWORD_BYTES];
        std::memcpy(raw, codeword, sizeof raw);
        const ecc::Decoded decoded = ecc::decode(raw, raw + ecc::DATA_BYTES, config_.ecc_span);
        const bool last_attempt = attempt + 1 == attempts;
        if (decoded.outcome == ecc::Outcome::Clean) {
            out.status = 0;
            out.error = 0;
            return out;
        }
        if (!last_attempt) continue;  // the board rereads before it corrects or gives up
        if (decoded.outcome == ecc::Outcome::Corrected) {
            // The CV8450 only corrects on the fly when it may retry or when
            // verifying; otherwise it reports the error and keeps the
            // correction for the correct command.
            const bool defer = config_.chip == CHIP_8450 && !retries && !verify;
            save_correction(cylinder, head, sector, decoded, defer);
            if (defer) {
                out.status = status::ERROR;
                out.error = error::UNCORRECTABLE;
            } else {
                std::memcpy(codeword, raw, sizeof raw);
                tally_.burst_corrected();
                out.status = status::CORRECTED;
                out.error = 0;
            }
            return out;
        }
        save_correction(cylinder, head, sector, decoded, false);
        out.status = status::ERROR;
        out.error = error::UNCORRECTABLE;
        return out;
    }
    return out;
}

Board::SectorOutcome Board::write_sector(int cylinder, int head, int sector, std::uint64_t start_ns, bool retries,
                                         const std::uint8_t* data, const std::uint8_t* check) {
    SectorOutcome out;
    std::uint64_t when = start_ns;
    tally_.sector_reached();
    if (!on_drive(cylinder, head)) {
        out.status = status::ERROR;
        out.error = error::ID_NOT_FOUND;
        out.end_ns = when + revolution_ns_;
        return out;
    }
    if (std::find(config_.faults.write_fault_heads.begin(), config_.faults.write_fault_heads.end(), head) !=
        config_.faults.write_fault_heads.end()) {
        out.status = status::ERROR | status::WRITE_FAULT;
        out.error = error::ABORTED;
        out.end_ns = when + bytes_ns(layout::ID_END);
        return out;
    }
    const TrackRecord& track = media_.track(cylinder, head);
    const int track_index = cylinder * config_.heads + head;
    const int slot = find_slot(track, track_index, sector, when, 1 + (retries ? config_.retries : 0));
    if (slot < 0) {
        out.status = status::ERROR;
        out.error = error::ID_NOT_FOUND;
        out.end_ns = when;
        return out;
    }
    if (track.slots[slot].flag & 0x80) {
        out.status = status::ERROR;
        out.error = error::BAD_BLOCK;
        out.end_ns = when;
        return out;
    }
    SlotRecord& record = media_.track_for_write(cylinder, head).slots[slot];
    std::memcpy(record.data, data, ecc::DATA_BYTES);
    if (check != nullptr) {
        std::memcpy(record.check, check, ecc::CHECK_BYTES);
    } else {
        const ecc::CheckBytes computed = ecc::compute_check(data);
        std::memcpy(record.check, computed.data(), ecc::CHECK_BYTES);
    }
    state_.sectors_written += 1;
    out.end_ns = slot_pass_ns(track, slot, when, layout::CHECK_END);
    return out;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void Board::start_read() {
    state_.remaining = state_.count;
    const int cylinder = target_cylinder();
    state_.media_time_ns = on_drive(cylinder, 0) ? seek_to(cylinder) : std::max(state_.clock_ns, state_.media_time_ns);
    read_next_block(state_.media_time_ns);
}

// Reads the next sector of the command into the buffer, from `start_ns`
// on; DRQ rises when it is there and the host is ready for it.
void Board::read_next_block(std::uint64_t start_ns) {
    if (state_.transfer == Transfer::SectorRead) {
        // The previous block has gone to the host: move on to the next sector.
        advance_address();
        state_.remaining = static_cast<std::uint8_t>(state_.remaining - 1);
        const int cylinder = target_cylinder();
        if (cylinder != state_.actuator_cylinder && on_drive(cylinder, 0)) start_ns = std::max(start_ns, seek_to(cylinder));
    }
    const bool retries = (state_.command & opcode::RETRY_DISABLE) == 0;
    const SectorOutcome outcome =
        read_sector(target_cylinder(), target_head(), state_.sector, start_ns, retries, false, state_.buffer);
    state_.block_status = outcome.status;
    state_.block_error = outcome.error;
    state_.media_time_ns = outcome.end_ns;
    if (outcome.status & status::ERROR) state_.end_error = outcome.error;
    state_.transfer = Transfer::None;
    go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::BlockIn);
}

void Board::start_write(std::uint8_t command) {
    state_.remaining = state_.count;
    const int cylinder = target_cylinder();
    state_.media_time_ns = on_drive(cylinder, 0) ? seek_to(cylinder) : std::max(state_.clock_ns, state_.media_time_ns);
    const bool long_write = (command & 0xFE) == opcode::WRITE_LONG;
    raise_drq(Phase::DataOut, Transfer::SectorWrite,
              static_cast<std::uint16_t>(long_write ? ecc::CODEWORD_BYTES : ecc::DATA_BYTES));
}

// The host has filled the buffer with one block: write it to its sector.
void Board::write_block() {
    const bool retries = (state_.command & opcode::RETRY_DISABLE) == 0;
    const bool long_write = (state_.command & 0xFE) == opcode::WRITE_LONG;
    const std::uint64_t start = std::max(state_.clock_ns, state_.media_time_ns);
    const SectorOutcome outcome = write_sector(target_cylinder(), target_head(), state_.sector, start, retries,
                                               state_.buffer, long_write ? state_.buffer + ecc::DATA_BYTES : nullptr);
    state_.media_time_ns = outcome.end_ns;
    state_.transfer = Transfer::None;
    if (outcome.status & status::ERROR) {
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
    advance_address();
    state_.remaining = static_cast<std::uint8_t>(state_.remaining - 1);
    const int cylinder = target_cylinder();
    if (cylinder != state_.actuator_cylinder && on_drive(cylinder, 0))
        state_.media_time_ns = std::max(state_.media_time_ns, seek_to(cylinder));
    go_busy(std::max(state_.clock_ns, outcome.end_ns), Step::BlockOut);
}

void Board::start_verify(std::uint8_t command) {
    const bool retries = (command & opcode::RETRY_DISABLE) == 0;
    int cylinder = target_cylinder();
    std::uint64_t when = on_drive(cylinder, 0) ? seek_to(cylinder) : std::max(state_.clock_ns, state_.media_time_ns);
    int remaining = state_.count == 0 ? 256 : state_.count;
    std::uint8_t corrected = 0;
    std::uint8_t codeword[ecc::CODEWORD_BYTES];
    while (true) {
        const SectorOutcome outcome =
            read_sector(target_cylinder(), target_head(), state_.sector, when, retries, true, codeword);
        when = outcome.end_ns;
        if (outcome.status & status::ERROR) {
            state_.end_status = static_cast<std::uint8_t>(outcome.status | corrected);
            state_.end_error = outcome.error;
            break;
        }
        corrected |= outcome.status & status::CORRECTED;
        if (remaining == 1) {
            state_.count = static_cast<std::uint8_t>(state_.count - 1);
            state_.end_status = corrected;
            break;
        }
        --remaining;
        advance_address();
        if (target_cylinder() != cylinder && on_drive(target_cylinder(), 0)) {
            cylinder = target_cylinder();
            when = std::max(when, seek_to(cylinder));
        }
    }
    state_.media_time_ns = when;
    go_busy(when, Step::End);
}

void Board::start_format() {
    state_.format_count = state_.count;
    state_.format_gap = state_.sector;
    const int cylinder = target_cylinder();
    state_.media_time_ns = on_drive(cylinder, 0) ? seek_to(cylinder) : std::max(state_.clock_ns, state_.media_time_ns);
    raise_drq(Phase::DataOut, Transfer::FormatTable, ecc::DATA_BYTES);
}

// The format table is in the buffer: lay the slots down from the index on.
void Board::format_track() {
    state_.transfer = Transfer::None;
    const int cylinder = target_cylinder();
    const int head = target_head();
    const std::uint64_t start = std::max(state_.clock_ns, state_.media_time_ns);
    const int count = state_.format_count == 0 ? 256 : state_.format_count;
    const int fit = std::min(MAX_SLOTS, layout::slots_that_fit(config_.bytes_per_track, state_.bytes_per_sector));
    if (count > fit) {
        state_.end_status = status::ERROR;
        state_.end_error = error::ABORTED;
        go_busy(start + COMMAND_OVERHEAD_NS, Step::End);
        return;
    }
    if (!on_drive(cylinder, head)) {
        state_.end_status = status::ERROR;
        state_.end_error = error::ID_NOT_FOUND;
        go_busy(start + revolution_ns_, Step::End);
        return;
    }
    if (std::find(config_.faults.write_fault_heads.begin(), config_.faults.write_fault_heads.end(), head) !=
        config_.faults.write_fault_heads.end()) {
        state_.end_status = status::ERROR | status::WRITE_FAULT;
        state_.end_error = error::ABORTED;
        go_busy(start + COMMAND_OVERHEAD_NS, Step::End);
        return;
    }
    TrackRecord& track = media_.track_for_write(cylinder, head);
    const ecc::CheckBytes check = [] {
        static const std::uint8_t zero[ecc::DATA_BYTES] = {};
        return ecc::compute_check(zero);
    }();
    track.slot_count = static_cast<std::uint8_t>(count);
    track.sector_bytes = state_.bytes_per_sector;
    track.gap = state_.format_gap;
    for (int k = 0; k < MAX_SLOTS; ++k) {
        SlotRecord& slot = track.slots[k];
        slot.flag = k < count ? state_.buffer[2 * k] : 0;
        slot.sector = k < count ? state_.buffer[2 * k + 1] : 0;
        std::memset(slot.data, 0, sizeof slot.data);
        std::memcpy(slot.check, check.data(), sizeof slot.check);
    }
    // The format starts at the index and takes one whole revolution.
    const std::uint64_t index = start + (revolution_ns_ - start % revolution_ns_) % revolution_ns_;
    state_.media_time_ns = index + revolution_ns_;
    go_busy(state_.media_time_ns, Step::End);
}

void Board::start_seek(int cylinder) {
    if (!on_drive(cylinder, target_head())) {
        // The drive refuses a cylinder it does not have; the heads stay put
        // and the board finds no ID there.
        state_.end_status = status::ERROR;
        state_.end_error = error::ID_NOT_FOUND;
        go_busy(state_.clock_ns + config_.timing.seek_settle_ns, Step::End);
        return;
    }
    state_.media_time_ns = seek_to(cylinder);
    go_busy(state_.media_time_ns, Step::End);
}

void Board::start_recalibrate() {
    if (config_.faults.track0_fault) {
        // The board steps out for a full stroke and never sees track 0.
        state_.end_status = status::ERROR;
        state_.end_error = error::TRACK0;
        go_busy(state_.clock_ns + config_.timing.seek_settle_ns +
                    static_cast<std::uint64_t>(config_.cylinders) * config_.timing.seek_per_cylinder_ns,
                Step::End);
        return;
    }
    state_.media_time_ns = seek_to(0);
    go_busy(state_.media_time_ns, Step::End);
}

void Board::start_correct() {
    if (state_.correction_pending) {
        // Write the corrected sector back: the stored codeword is decoded
        // again, so a burst that came from the surface rather than from the
        // stored bytes leaves the sector as it is.
        state_.correction_pending = 0;
        const int cylinder = state_.correction_cylinder;
        const int head = state_.correction_head;
        if (on_drive(cylinder, head)) {
            const TrackRecord& track = media_.track(cylinder, head);
            for (int k = 0; k < track.slot_count; ++k) {
                if (track.slots[k].sector != state_.correction_sector || (track.slots[k].flag & 0x80)) continue;
                std::uint8_t codeword[ecc::CODEWORD_BYTES];
                std::memcpy(codeword, track.slots[k].data, ecc::DATA_BYTES);
                std::memcpy(codeword + ecc::DATA_BYTES, track.slots[k].check, ecc::CHECK_BYTES);
                const ecc::Decoded decoded = ecc::decode(codeword, codeword + ecc::DATA_BYTES, config_.ecc_span);
                if (decoded.outcome == ecc::Outcome::Corrected) {
                    SlotRecord& slot = media_.track_for_write(cylinder, head).slots[k];
                    std::memcpy(slot.data, codeword, ecc::DATA_BYTES);
                    const ecc::CheckBytes check = ecc::compute_check(slot.data);
                    std::memcpy(slot.check, check.data(), ecc::CHECK_BYTES);
                    state_.sectors_written += 1;
                }
                break;
            }
        }
    }
    std::memset(state_.buffer, 0, ecc::DATA_BYTES);
    std::memcpy(state_.buffer, state_.correction, CORRECTION_RECORD_BYTES);
    raise_drq(Phase::DataIn, Transfer::CorrectionRecord, ecc::DATA_BYTES);
}

void Board::start_esdi_command() {
    const std::uint16_t word = static_cast<std::uint16_t>(state_.cylinder_low | (state_.cylinder_high << 8));
    const int esdi_opcode = word >> 12;
    const int parameter = word & 0x0FFF;
    std::uint16_t answer = 0;
    switch (esdi_opcode) {
        case 0:  // seek to the cylinder in the parameter
            if (parameter < config_.cylinders) state_.media_time_ns = seek_to(parameter);
            else answer = ESDI_PARAMETER_ERROR;
            break;
        case 1: state_.media_time_ns = seek_to(0); break;  // recalibrate
        case 2: answer = 0; break;                          // request status: all well
        case 3:                                             // request configuration: the parameter picks the word
            fill_config_block();
            answer = static_cast<std::uint16_t>(state_.buffer[2 * (parameter & 0xFF) % 512] |
                                                (state_.buffer[2 * (parameter & 0xFF) % 512 + 1] << 8));
            break;
        case 5: case 6: case 7: case 8: answer = 0; break;  // reset attention, offsets, diagnostic
        case 9:
            if (layout::slots_that_fit(config_.bytes_per_track, parameter) >= 1) {
                state_.bytes_per_sector = static_cast<std::uint16_t>(parameter);
            } else {
                answer = ESDI_PARAMETER_ERROR;
            }
            break;
        default: answer = ESDI_INVALID_COMMAND; break;
    }
    state_.esdi_status = answer;
    state_.cylinder_low = static_cast<std::uint8_t>(answer & 0xFF);
    state_.cylinder_high = static_cast<std::uint8_t>(answer >> 8);
    if (answer != 0) {
        state_.end_status = status::ERROR;
        state_.end_error = error::ABORTED;
    }
    go_busy(std::max(state_.clock_ns + ESDI_COMMAND_NS, state_.media_time_ns), Step::End);
}

void Board::fill_config_block() {
    std::memset(state_.buffer, 0, ecc::DATA_BYTES);
    const int sectors = std::min(MAX_SLOTS, layout::slots_that_fit(config_.bytes_per_track, state_.bytes_per_sector));
    const std::uint16_t words[10] = {
        0x004A,  // general config: fixed drive, soft sectored, transfer rate above 5 Mbit/s
        static_cast<std::uint16_t>(config_.cylinders),
        0,       // no removable cylinders
        static_cast<std::uint16_t>(config_.heads),
        static_cast<std::uint16_t>(config_.bytes_per_track),
        state_.bytes_per_sector,
        static_cast<std::uint16_t>(sectors),
        static_cast<std::uint16_t>(state_.bytes_per_sector > layout::CHECK_END ? state_.bytes_per_sector - layout::CHECK_END : 0),
        layout::PLO_SYNC_BYTES,
        0,       // no vendor status words
    };
    for (int i = 0; i < 10; ++i) {
        state_.buffer[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        state_.buffer[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

}  // namespace sim
