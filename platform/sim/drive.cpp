// SPDX-License-Identifier: MIT
#include "platform/sim/drive.h"

#include <algorithm>
#include <cstring>

#include "platform/at_controller.h"
#include "platform/sim/sector_copy.h"
#include "platform/sim/track_layout.h"

namespace sim {

namespace {

// xorshift64*: the machine's seeded generator for intermittent defects.
std::uint64_t next_random(std::uint64_t& state) {
    // Only the shifted state is kept; the product is just the value handed out. A zero state would
    // stay zero, so the seed must not be zero.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

}  // namespace

Drive::Drive(const MachineConfig& machine, int number, MediaImage& media, BoardState& board, CommandTally& tally)
    : machine_(machine),
      config_(machine.drives[static_cast<std::size_t>(number)]),
      write_fault_heads_(write_fault_heads(machine, number)),
      media_(media),
      board_(board),
      state_(board.drives[number]),
      tally_(tally),
      revolution_ns_(60ULL * 1000000000ULL / static_cast<std::uint64_t>(config_.rpm)),
      id_end_ns_(bytes_ns(layout::ID_END)) {}

int Drive::slots_per_track() const {
    return std::min(MAX_SLOTS, layout::slots_that_fit(config_.bytes_per_track, state_.bytes_per_sector));
}

// ---------------------------------------------------------------------------
// Heads and rotation
// ---------------------------------------------------------------------------

std::uint64_t Drive::bytes_ns(int bytes) const {
    // Multiplies before dividing so that short fields don't round to nothing: with a revolution of
    // 16,666,666 ns and 20,832 bytes per track, 100 bytes take 80,005 ns.
    return static_cast<std::uint64_t>(bytes) * revolution_ns_ / static_cast<std::uint64_t>(config_.bytes_per_track);
}

std::uint64_t Drive::seek_to(int cylinder) {
    const int distance = std::abs(cylinder - static_cast<int>(state_.actuator_cylinder));
    state_.actuator_cylinder = static_cast<std::uint16_t>(cylinder);
    const std::uint64_t start = std::max(board_.clock_ns, state_.media_time_ns);
    if (distance == 0) return start;
    return start + machine_.timing.seek_settle_ns +
           static_cast<std::uint64_t>(distance) * machine_.timing.seek_per_cylinder_ns;
}

bool Drive::write_fault_on(int head) const {
    return std::find(write_fault_heads_.begin(), write_fault_heads_.end(), head) != write_fault_heads_.end();
}

// ---------------------------------------------------------------------------
// Defects
// ---------------------------------------------------------------------------

// The defect list sorted by track, each track's defects in the order the
// list gives them (the order in which they draw from the generator). Built
// on the first media access, so a program that never reaches the media
// does not pay for a long list.
std::span<const Defect> Drive::defects_on(int track_index) {
    // Empty means not built yet. Once built, the list has one entry more than there are tracks, so
    // it is non-empty even without defects, and t + 1 is a valid index for the last track.
    if (track_defects_begin_.empty()) index_defects();
    const auto t = static_cast<std::size_t>(track_index);
    return {defects_by_track_.data() + track_defects_begin_[t], track_defects_begin_[t + 1] - track_defects_begin_[t]};
}

// A counting sort, which keeps the list order within a track. For defects on tracks 1, 0, 1 of two
// tracks, the counts are {0, 1, 2} and the running sums {0, 1, 3}: track 0 owns entry 0, track 1
// entries 1 and 2. Each defect's cylinder and head must lie on the drive, as they index these
// arrays.
void Drive::index_defects() {
    const std::size_t tracks = static_cast<std::size_t>(config_.cylinders) * static_cast<std::size_t>(config_.heads);
    auto track_of = [&](const Defect& d) { return static_cast<std::size_t>(d.cylinder) * config_.heads + d.head; };
    track_defects_begin_.assign(tracks + 1, 0);
    for (const Defect& d : config_.defects) ++track_defects_begin_[track_of(d) + 1];
    for (std::size_t t = 0; t < tracks; ++t) track_defects_begin_[t + 1] += track_defects_begin_[t];
    // A separate write cursor per track, so that placing the defects leaves the begin positions
    // intact for defects_on.
    std::vector<std::size_t> next(track_defects_begin_.begin(), track_defects_begin_.end() - 1);
    defects_by_track_.resize(config_.defects.size());
    for (const Defect& d : config_.defects) defects_by_track_[next[track_of(d)]++] = d;
}

bool Drive::defect_shows(const Defect& defect) {
    if (defect.probability >= 1.0) return true;
    const double draw = static_cast<double>(next_random(board_.prng) >> 11) * (1.0 / 9007199254740992.0);
    return draw < defect.probability;
}

// Whether a defect that shows on this pass covers any byte of the slot's
// field. Every defect over the field draws, so the generator advances the
// same way whichever of them shows.
inline bool Drive::field_hit(std::span<const Defect> defects, const TrackView& track, int slot, SlotField field) {
    const ByteSpan span = field_span(field);
    const long slot_begin = static_cast<long>(slot) * track.sector_bytes();
    bool hit = false;
    for (const Defect& d : defects) {
        if (!defect_touches(d, slot_begin + span.begin, slot_begin + span.end)) continue;
        if (defect_shows(d)) hit = true;
    }
    return hit;
}

// Inverts the codeword bits that defects showing on this pass cover.
void Drive::apply_defects(std::span<const Defect> defects, const TrackView& track, int slot, std::uint8_t* codeword) {
    const long slot_begin = static_cast<long>(slot) * track.sector_bytes();
    const ByteSpan span = field_span(SlotField::DataOrCheck);
    for (const Defect& d : defects) {
        if (!defect_touches(d, slot_begin + span.begin, slot_begin + span.end)) continue;
        if (defect_shows(d)) invert_covered_bits(d, slot_begin, codeword);
    }
}

// The table of the track, kept in the place of its index; made anew when
// that place holds another track's (ID fields elsewhere) or the image's
// slots have changed since it was made.
Drive::SlotTable& Drive::make_slot_table(SlotTable& table, const TrackView& track) {
    table.ids = track.id_fields();
    table.slot_changes = media_.slot_changes();
    // The numbers are gathered first: the ID fields of a recorded track lie
    // a slot apart, and their loads then go out together rather than one
    // after another between the table's stores.
    std::uint8_t numbers[MAX_SLOTS];
    const int count = track.sector_numbers(numbers);
    table.first.fill(SlotTable::NONE);
    for (int k = count - 1; k >= 0; --k) {
        table.next[k] = table.first[numbers[k]];
        table.first[numbers[k]] = static_cast<std::uint8_t>(k);
    }
    table.begin_known = table.check_end_known = 0;
    return table;
}

std::uint64_t Drive::slot_begin_angle(SlotTable& table, const TrackView& track, int slot) const {
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((table.begin_known & bit) == 0) {
        table.begin_ns[slot] = bytes_ns(slot * track.sector_bytes()) % revolution_ns_;
        table.begin_known |= bit;
    }
    return table.begin_ns[slot];
}

std::uint64_t Drive::check_end_angle(SlotTable& table, const TrackView& track, int slot) const {
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((table.check_end_known & bit) == 0) {
        table.check_end_ns[slot] = bytes_ns(slot * track.sector_bytes() + layout::CHECK_END) % revolution_ns_;
        table.check_end_known |= bit;
    }
    return table.check_end_ns[slot];
}

// Of the slots that carry the sector number, the first to come round; on a
// tie the lower slot.
int Drive::find_slot(const TrackView& track, SlotTable& table, std::span<const Defect> defects, int sector,
                     std::uint64_t& when, int attempts, std::uint64_t* position) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) tally_.retried();
        int best = -1;
        std::uint64_t best_ns = UINT64_MAX;
        for (int k = table.first[static_cast<std::uint8_t>(sector)]; k != SlotTable::NONE; k = table.next[k]) {
            const std::uint64_t pass = next_pass_ns(slot_begin_angle(table, track, k), when);
            if (pass < best_ns) {
                best_ns = pass;
                best = k;
            }
        }
        if (best >= 0 && !field_hit(defects, track, best, SlotField::Id)) {
            when = best_ns + id_end_ns_;
            // The slot's beginning passed at best_ns: the angle there is its
            // begin angle, and the ID field's end lies less than a
            // revolution on.
            if (position != nullptr) {
                *position = table.begin_ns[best] + id_end_ns_;
                if (*position >= revolution_ns_) *position -= revolution_ns_;
            }
            return best;
        }
        // The board watches a whole revolution for the ID before it gives up.
        when += revolution_ns_;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Sectors
// ---------------------------------------------------------------------------

void Drive::save_correction(int cylinder, int head, int sector, const ecc::Decoded& decoded, bool pending) {
    // Each call replaces the previous record, and the clearing leaves bytes 4 to 8 zero when there
    // is no correction to describe. Numbers are stored high byte first: cylinder 1000 becomes
    // 0x03, 0xE8.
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
    // read_sector returns clean sectors before calling this, so 2 stands for an uncorrectable one.
    state_.correction[9] = decoded.outcome == ecc::Outcome::Corrected ? 1 : 2;
    // Saving a result that isn't deferred also cancels an older pending write-back. The separate
    // fields below are what write_back_correction uses to find the sector.
    state_.correction_pending = pending ? 1 : 0;
    state_.correction_cylinder = static_cast<std::uint16_t>(cylinder);
    state_.correction_head = static_cast<std::uint8_t>(head);
    state_.correction_sector = static_cast<std::uint8_t>(sector);
}

namespace {

SectorOutcome ended(PassResult result, std::uint64_t end_ns, bool deferred = false) {
    const SectorReport report = report_for(result, deferred);
    return {report.status, report.error, end_ns};
}

// The pattern of a correction applied again gives back the codeword as read.
void undo_correction(const ecc::Decoded& decoded, std::uint8_t* codeword) {
    for (int i = 0; i < 3; ++i) {
        const int at = decoded.byte_offset + i;
        // A burst near the end can start at byte 517 or 518, where the three-byte window reaches
        // past the buffer; the decoder leaves those pattern bytes zero.
        if (at < ecc::CODEWORD_BYTES) codeword[at] ^= decoded.pattern[i];
    }
}

// Stores a sector's data with the check bytes given (a long write) or,
// without them, those the board computes.
void store_sector(SlotRecord& slot, const std::uint8_t* data, const std::uint8_t* check) {
    copy_sector_bytes<ecc::DATA_BYTES>(slot.data, data);
    if (check != nullptr) {
        std::memcpy(slot.check, check, ecc::CHECK_BYTES);
        return;
    }
    const ecc::CheckBytes computed = ecc::compute_check(data);
    std::memcpy(slot.check, computed.data(), ecc::CHECK_BYTES);
}

PassResult pass_result(ecc::Outcome outcome) {
    switch (outcome) {
        case ecc::Outcome::Clean: return PassResult::Clean;
        case ecc::Outcome::Corrected: return PassResult::Corrected;
        case ecc::Outcome::Uncorrectable: break;
    }
    return PassResult::Uncorrectable;
}

}  // namespace

bool Drive::stored_consistent(const TrackView& track, int track_index, int slot) {
    if (consistent_track_ != track_index || consistent_changes_ != media_.stored_changes()) {
        consistent_track_ = track_index;
        consistent_changes_ = media_.stored_changes();
        consistent_slots_ = 0;
    }
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((consistent_slots_ & bit) != 0) return true;
    if (!ecc::consistent(track.data(slot), track.check(slot))) return false;
    consistent_slots_ |= bit;
    return true;
}

SectorOutcome Drive::read_sector(int cylinder, int head, int sector, std::uint64_t start_ns, Retries retries,
                                 ReadPurpose purpose, std::uint8_t* codeword) {
    std::uint64_t when = start_ns;
    board_.sectors_read += 1;
    tally_.sector_reached();
    const int attempts = read_attempts(retries, machine_.retries);
    if (!on_drive(cylinder, head)) return ended(PassResult::IdNotFound, when + revolution_ns_);
    const TrackView track = media_.track(cylinder, head);
    const int track_index = cylinder * config_.heads + head;
    // Without a defect on the track the surface changes no bit: the stored
    // codeword is what the head reads.
    const std::span<const Defect> defects = defects_on(track_index);
    const bool as_stored = defects.empty();
    SlotTable& table = slot_table(track, track_index);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) tally_.retried();
        const bool last_attempt = attempt + 1 == attempts;
        std::uint64_t position = 0;
        const int slot = find_slot(track, table, defects, sector, when, attempts - attempt, &position);
        if (slot < 0) return ended(PassResult::IdNotFound, when);
        if (track.flag(slot) & at::slot_flag::BAD_BLOCK) return ended(PassResult::BadBlock, when);
        when = next_pass_ns(check_end_angle(table, track, slot), when, position);
        if (field_hit(defects, track, slot, SlotField::DataMark)) {
            if (retry_after(PassResult::DamNotFound, last_attempt)) continue;
            return ended(PassResult::DamNotFound, when);
        }
        // A clean codeword as stored is checked where it lies, and a track
        // known to hold zeros is clean without a look; either is handed
        // over uncopied.
        if (as_stored && (track.zeros() || stored_consistent(track, track_index, slot))) {
            SectorOutcome outcome = ended(PassResult::Clean, when);
            outcome.stored = track.codeword(slot);
            outcome.zeros = track.zeros();
            return outcome;
        }
        // Otherwise the codeword is read into the buffer and decoded there;
        // a correction the board keeps for later is taken back out of it,
        // so the host gets the data as read.
        std::memcpy(codeword, track.data(slot), ecc::DATA_BYTES);
        std::memcpy(codeword + ecc::DATA_BYTES, track.check(slot), ecc::CHECK_BYTES);
        apply_defects(defects, track, slot, codeword);

        const ecc::Decoded decoded = ecc::decode(codeword, codeword + ecc::DATA_BYTES, machine_.ecc_span);
        const PassResult result = pass_result(decoded.outcome);
        if (retry_after(result, last_attempt)) continue;  // the board rereads before it corrects or gives up
        if (result == PassResult::Clean) return ended(result, when);
        const bool deferred = result == PassResult::Corrected && defers_correction(machine_.chip, retries, purpose);
        save_correction(cylinder, head, sector, decoded, deferred);
        if (deferred)
            undo_correction(decoded, codeword);
        else if (result == PassResult::Corrected)
            tally_.burst_corrected();
        return ended(result, when, deferred);
    }
    return {};
}

namespace {

// How long from `position` until the angle passes under the head.
std::uint64_t wait_for(std::uint64_t angle, std::uint64_t position, std::uint64_t revolution_ns) {
    return angle >= position ? angle - position : angle + revolution_ns - position;
}

}  // namespace

const Drive::ZeroRun& Drive::zero_run(const TrackView& track) {
    std::array<std::uint8_t, 2 * MAX_SLOTS> ids{};
    const int slots = track.slot_count();
    for (int k = 0; k < slots; ++k) {
        ids[2 * static_cast<std::size_t>(k)] = track.flag(k);
        ids[2 * static_cast<std::size_t>(k) + 1] = track.sector(k);
    }
    ZeroRun& run = zero_run_;
    if (run.slot_count == slots && run.sector_bytes == track.sector_bytes() && run.ids == ids) return run;
    run.slot_count = slots;
    run.sector_bytes = track.sector_bytes();
    run.ids = ids;
    std::array<int, 256> slot_of;  // the one good slot of the number, or -1
    slot_of.fill(-1);
    std::array<int, 256> found{};
    for (int k = 0; k < slots; ++k) {
        const std::uint8_t n = track.sector(k);
        if (found[n]++ == 0 && (track.flag(k) & at::slot_flag::BAD_BLOCK) == 0) slot_of[n] = k;
    }
    for (int n = 0; n < 256; ++n) {
        if (found[static_cast<std::size_t>(n)] != 1) slot_of[static_cast<std::size_t>(n)] = -1;
        const int k = slot_of[static_cast<std::size_t>(n)];
        run.end_angle[static_cast<std::size_t>(n)] =
            k < 0 ? 0 : bytes_ns(k * run.sector_bytes + layout::CHECK_END) % revolution_ns_;
    }
    run.from_previous.fill(0);
    for (std::size_t n = 1; n < 256; ++n) {
        const int k = slot_of[n];
        if (k < 0 || slot_of[n - 1] < 0) continue;
        const std::uint64_t begin = bytes_ns(k * run.sector_bytes) % revolution_ns_;
        std::uint64_t id_end = begin + id_end_ns_;
        if (id_end >= revolution_ns_) id_end -= revolution_ns_;
        run.from_previous[n] = wait_for(begin, run.end_angle[n - 1], revolution_ns_) + id_end_ns_ +
                               wait_for(run.end_angle[n], id_end, revolution_ns_);
    }
    return run;
}

int Drive::verify_zero_sectors(int cylinder, int head, int sector, int count, std::uint64_t& when) {
    if (!on_drive(cylinder, head)) return 0;
    const TrackView track = media_.track(cylinder, head);
    const int track_index = cylinder * config_.heads + head;
    if (!track.zeros() || !defects_on(track_index).empty()) return 0;
    zero_track_ = track_index;
    zero_track_changes_ = media_.stored_changes();
    SlotTable& table = slot_table(track, track_index);
    const ZeroRun& run = zero_run(track);
    // The angle under the head, carried along rather than worked out from
    // `when` at each field: `when` always stands at it.
    std::uint64_t position = when % revolution_ns_;
    int taken = 0;
    for (; taken < count && sector + taken < 256; ++taken) {
        const auto n = static_cast<std::size_t>(sector + taken);
        // Straight on from the sector before, as worked out for the format.
        if (run.from_previous[n] != 0 && position == run.end_angle[n - 1]) {
            when += run.from_previous[n];
            position = run.end_angle[n];
            continue;
        }
        // The first of the slots with the number to come round, the lower
        // on a tie, as find_slot takes it; with no defect its ID field reads.
        int best = -1;
        std::uint64_t best_wait = UINT64_MAX;
        for (int k = table.first[n]; k != SlotTable::NONE; k = table.next[k]) {
            const std::uint64_t wait = wait_for(slot_begin_angle(table, track, k), position, revolution_ns_);
            if (wait < best_wait) {
                best_wait = wait;
                best = k;
            }
        }
        if (best < 0 || (track.flag(best) & at::slot_flag::BAD_BLOCK)) break;
        position = slot_begin_angle(table, track, best) + id_end_ns_;
        if (position >= revolution_ns_) position -= revolution_ns_;
        const std::uint64_t check_end = check_end_angle(table, track, best);
        when += best_wait + id_end_ns_ + wait_for(check_end, position, revolution_ns_);
        position = check_end;
    }
    // Each sector taken is counted as read_sector counts it.
    board_.sectors_read += static_cast<std::uint64_t>(taken);
    tally_.sectors += static_cast<std::uint32_t>(taken);
    return taken;
}

SectorOutcome Drive::write_sector(int cylinder, int head, int sector, std::uint64_t start_ns, Retries retries,
                                  const std::uint8_t* data, const std::uint8_t* check) {
    std::uint64_t when = start_ns;
    tally_.sector_reached();
    if (!on_drive(cylinder, head)) return ended(PassResult::IdNotFound, when + revolution_ns_);
    if (write_fault_on(head))
        return {at::status::ERROR | at::status::WRITE_FAULT, at::error_bit::ABORTED, when + bytes_ns(layout::ID_END)};
    const TrackView track = media_.track(cylinder, head);
    const int track_index = cylinder * config_.heads + head;
    SlotTable& table = slot_table(track, track_index);
    const int slot =
        find_slot(track, table, defects_on(track_index), sector, when, read_attempts(retries, machine_.retries));
    if (slot < 0) return ended(PassResult::IdNotFound, when);
    if (track.flag(slot) & at::slot_flag::BAD_BLOCK) return ended(PassResult::BadBlock, when);
    const std::uint64_t end_ns = next_pass_ns(check_end_angle(table, track, slot), when);
    TrackRecord* writable = media_.track_for_write(cylinder, head);
    if (writable == nullptr) {
        // The disk holding the image is full: the sector stays as it was.
        return {at::status::ERROR | at::status::WRITE_FAULT, at::error_bit::ABORTED, when};
    }
    store_sector(writable->slots[slot], data, check);
    board_.sectors_written += 1;
    return {0, 0, end_ns};
}

SectorOutcome Drive::format_track(int cylinder, int head, std::uint64_t start_ns, int count,
                                  const std::uint8_t* table) {
    constexpr std::uint8_t WRITE_FAILED = at::status::ERROR | at::status::WRITE_FAULT;
    if (count > slots_per_track()) return {at::status::ERROR, at::error_bit::ABORTED, start_ns + COMMAND_OVERHEAD_NS};
    if (!on_drive(cylinder, head)) return ended(PassResult::IdNotFound, start_ns + revolution_ns_);
    if (write_fault_on(head)) return {WRITE_FAILED, at::error_bit::ABORTED, start_ns + COMMAND_OVERHEAD_NS};
    const TrackFormat format{count, state_.bytes_per_sector, board_.format_gap, table};
    if (!media_.format_track(cylinder, head, format)) {
        // The disk holding the image is full: the track keeps its format.
        return {WRITE_FAILED, at::error_bit::ABORTED, start_ns + COMMAND_OVERHEAD_NS};
    }
    // The format starts at the index and takes one whole revolution.
    const std::uint64_t index = start_ns + (revolution_ns_ - start_ns % revolution_ns_) % revolution_ns_;
    state_.media_time_ns = index + revolution_ns_;
    return {0, 0, state_.media_time_ns};
}

void Drive::write_back_correction() {
    if (!state_.correction_pending) return;
    state_.correction_pending = 0;
    const int cylinder = state_.correction_cylinder;
    const int head = state_.correction_head;
    if (!on_drive(cylinder, head)) return;
    const TrackView track = media_.track(cylinder, head);
    for (int k = 0; k < track.slot_count(); ++k) {
        if (track.sector(k) != state_.correction_sector || (track.flag(k) & at::slot_flag::BAD_BLOCK)) continue;
        std::uint8_t codeword[ecc::CODEWORD_BYTES];
        std::memcpy(codeword, track.data(k), ecc::DATA_BYTES);
        std::memcpy(codeword + ecc::DATA_BYTES, track.check(k), ecc::CHECK_BYTES);
        const ecc::Decoded decoded = ecc::decode(codeword, codeword + ecc::DATA_BYTES, machine_.ecc_span);
        // On a full disk the sector stays as it is, as for a burst from the
        // surface.
        TrackRecord* writable =
            decoded.outcome == ecc::Outcome::Corrected ? media_.track_for_write(cylinder, head) : nullptr;
        if (writable != nullptr) {
            store_sector(writable->slots[k], codeword, nullptr);
            board_.sectors_written += 1;
        }
        return;
    }
}

}  // namespace sim
