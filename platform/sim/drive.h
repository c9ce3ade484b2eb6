// SPDX-License-Identifier: MIT
// The ESDI drive behind the board: the heads and their seeks, the rotation,
// the slots each track holds since its last format, the defects of the
// surface, and the reading, writing and laying down of sectors. Its state
// (where the heads are, the sector length, when it finished its last media
// operation, the last correction) is its record in the board state, so it
// survives between program runs; the defect generator and the sector
// counts are the board's, shared by both drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ecc/ecc.h"
#include "platform/sim/board_state.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"
#include "platform/sim/read_rules.h"

namespace sim {

// Time the board's microcontroller takes to take a command that needs no
// media access (parameters, vendor commands, a refused format).
inline constexpr std::uint64_t COMMAND_OVERHEAD_NS = 50000;

struct SectorOutcome {
    std::uint8_t status = 0;  // ERR, CORR or WF
    std::uint8_t error = 0;
    std::uint64_t end_ns = 0;
    // A read whose sector came off the media clean and unchanged leaves
    // `codeword` as it was and points here to the stored codeword (data
    // then check bytes), valid until the track is next changed; `zeros`
    // when that is the codeword of a zero sector.
    const std::uint8_t* stored = nullptr;
    bool zeros = false;
};

class Drive {
public:
    // Drive `number` of the machine `machine`, whose state is its record in
    // `board`. The drive counts into `tally` what the journal records of a
    // command: the sectors reached, the retries, the bursts corrected.
    Drive(const MachineConfig& machine, int number, MediaImage& media, BoardState& board, CommandTally& tally);

    const DriveConfig& config() const { return config_; }
    DriveState& state() { return state_; }
    const DriveState& state() const { return state_; }
    bool on_drive(int cylinder, int head) const { return cylinder < config_.cylinders && head < config_.heads; }
    // How many slots of the current sector length a format lays down at most.
    int slots_per_track() const;

    // Moves the heads; returns when they have settled.
    std::uint64_t seek_to(int cylinder);

    // Reads the sector into `codeword` (data then check bytes) from
    // `start_ns` on; with retries enabled a failing sector is read again. A
    // sector that reads clean as stored is not copied: the outcome points to it.
    SectorOutcome read_sector(int cylinder, int head, int sector, std::uint64_t start_ns, Retries retries,
                              ReadPurpose purpose, std::uint8_t* codeword);
    // Verifies up to `count` sectors of the track from `sector` on, one
    // number after another, where the track is known to hold zeros and no
    // defect lies on it: each of them reads clean at the first pass, as
    // read_sector would find it, with `when` moved on and the sector
    // counted as read_sector counts it. Stops before the first sector it
    // cannot take so (none of that number, or a bad-block flag), and on any
    // other track at once; returns how many it took.
    int verify_zero_sectors(int cylinder, int head, int sector, int count, std::uint64_t& when);
    // Whether the track is the one verify_zero_sectors last found to hold
    // zeros without a defect, unchanged since.
    bool known_zero_track(int cylinder, int head) const {
        return zero_track_ == cylinder * config_.heads + head && zero_track_changes_ == media_.stored_changes();
    }
    // Writes the data, with the given check bytes or (null) computed ones.
    SectorOutcome write_sector(int cylinder, int head, int sector, std::uint64_t start_ns, Retries retries,
                               const std::uint8_t* data, const std::uint8_t* check);
    // Lays down `count` slots from the format table (flag, sector number
    // per slot) from the next index on, with the current sector length.
    SectorOutcome format_track(int cylinder, int head, std::uint64_t start_ns, int count, const std::uint8_t* table);
    // Writes back the sector of a correction the CV8450 kept for the
    // correct command, once; a burst that came from the surface rather
    // than from the stored bytes leaves the sector as it is.
    void write_back_correction();

private:
    // What the drive knows of the slots of a track it looked at: the slots
    // that carry each sector number, and, worked out as they are first
    // needed, the angles (ns after the index, within a revolution) where
    // each slot begins and where its check bytes end. Kept for the tracks
    // looked at last (every head of a cylinder), until the image's slots
    // change; tracks whose ID fields lie in one place (the factory format)
    // share what is known of them.
    struct SlotTable {
        static constexpr std::uint8_t NONE = 0xFF;
        const std::uint8_t* ids = nullptr;         // where the track's ID fields lie, null: nothing kept
        std::uint64_t slot_changes = 0;            // the image's count of changes when it was made
        std::array<std::uint8_t, 256> first;       // the first slot with the number, or NONE
        std::array<std::uint8_t, MAX_SLOTS> next;  // the next slot after it with the same number
        std::array<std::uint64_t, MAX_SLOTS> begin_ns;
        std::array<std::uint64_t, MAX_SLOTS> check_end_ns;
        std::uint64_t begin_known = 0;  // bit k: begin_ns[k] is worked out
        std::uint64_t check_end_known = 0;
    };
    SlotTable& slot_table(const TrackView& track, int track_index) {
        SlotTable& table = tables_[static_cast<std::size_t>(track_index % KEPT_TABLES)];
        if (table.ids == track.id_fields() && table.slot_changes == media_.slot_changes()) return table;
        return make_slot_table(table, track);
    }
    SlotTable& make_slot_table(SlotTable& table, const TrackView& track);
    // What verifying one sector after another costs on a zero track of one
    // format where the sector and the one before it each lie at one good
    // slot: worked out once for the format (its ID fields and sector
    // length), which every track formatted alike shares.
    struct ZeroRun {
        int slot_count = -1;  // -1: nothing worked out
        int sector_bytes = 0;
        std::array<std::uint8_t, 2 * MAX_SLOTS> ids{};
        std::array<std::uint64_t, 256> end_angle{};  // where the check bytes of sector n's one slot end
        // From the end of sector n - 1's check bytes to the end of n's, ns;
        // 0 where the two do not each lie at one good slot.
        std::array<std::uint64_t, 256> from_previous{};
    };
    const ZeroRun& zero_run(const TrackView& track);
    // Whether the slot's stored codeword fits its check bytes. What was
    // found is kept for the slots of the track looked at last, until the
    // image's stored bytes next change: a verify reads a track three times.
    bool stored_consistent(const TrackView& track, int track_index, int slot);
    std::uint64_t slot_begin_angle(SlotTable& table, const TrackView& track, int slot) const;
    std::uint64_t check_end_angle(SlotTable& table, const TrackView& track, int slot) const;
    // The moment, at or after `after_ns`, when the angle passes under the head.
    std::uint64_t next_pass_ns(std::uint64_t angle_ns, std::uint64_t after_ns) const {
        return next_pass_ns(angle_ns, after_ns, after_ns % revolution_ns_);
    }
    // The same where the angle under the head at `after_ns` is known.
    std::uint64_t next_pass_ns(std::uint64_t angle_ns, std::uint64_t after_ns, std::uint64_t position) const {
        return after_ns + (angle_ns >= position ? angle_ns - position : angle_ns + revolution_ns_ - position);
    }
    // Finds the slot holding the sector's ID, from `when` on, trying up to
    // `attempts` revolutions. Returns the slot or -1 with `when` at the end
    // of the search; on success `position`, when given, is the angle under
    // the head at `when`.
    int find_slot(const TrackView& track, SlotTable& table, std::span<const Defect> defects, int sector,
                  std::uint64_t& when, int attempts, std::uint64_t* position = nullptr);
    std::span<const Defect> defects_on(int track_index);
    void index_defects();
    bool defect_shows(const Defect& defect);
    bool field_hit(std::span<const Defect> defects, const TrackView& track, int slot, SlotField field);
    void apply_defects(std::span<const Defect> defects, const TrackView& track, int slot, std::uint8_t* codeword);
    std::uint64_t bytes_ns(int bytes) const;
    bool write_fault_on(int head) const;
    void save_correction(int cylinder, int head, int sector, const ecc::Decoded& decoded, bool pending);

    const MachineConfig& machine_;  // the board's settings: chip, ECC span, retries, timing
    const DriveConfig& config_;
    const std::vector<int>& write_fault_heads_;
    MediaImage& media_;
    BoardState& board_;
    DriveState& state_;
    CommandTally& tally_;
    std::uint64_t revolution_ns_;
    std::uint64_t id_end_ns_;               // from the start of a slot to the end of its ID field
    static constexpr int KEPT_TABLES = 32;  // by track index, modulo
    std::array<SlotTable, KEPT_TABLES> tables_{};
    ZeroRun zero_run_;
    int zero_track_ = -1;
    std::uint64_t zero_track_changes_ = 0;
    int consistent_track_ = -1;
    std::uint64_t consistent_changes_ = 0;
    std::uint64_t consistent_slots_ = 0;            // bit k: slot k found to fit
    std::vector<Defect> defects_by_track_;          // the defects, track by track
    std::vector<std::size_t> track_defects_begin_;  // where each track's begin; empty until first used
};

}  // namespace sim
