// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/surface_map.h"

#include <algorithm>

#include "platform/at_controller.h"

namespace cv4900_sim {

namespace {

// What the journal last said of a sector.
enum class Seen : std::uint8_t { Nothing, Written, Clean, Corrected, Retried, FlaggedBad, IdNotFound, Uncorrectable };

// For a failed command only. The error register may have several bits set, and the first test that
// matches wins: ID not found, then bad block, and whatever is left counts as uncorrectable.
Seen failure_of(const sim::JournalRecord& r) {
    if (r.error & at::error_bit::ID_NOT_FOUND) return Seen::IdNotFound;
    if (r.error & at::error_bit::BAD_BLOCK) return Seen::FlaggedBad;
    return Seen::Uncorrectable;
}

SectorState state_of(Seen seen) {
    switch (seen) {
        case Seen::Written: return SectorState::Written;
        case Seen::Clean: return SectorState::Clean;
        case Seen::Corrected: return SectorState::Corrected;
        case Seen::Retried: return SectorState::Retried;
        case Seen::FlaggedBad: return SectorState::FlaggedBad;
        case Seen::IdNotFound: return SectorState::IdNotFound;
        case Seen::Uncorrectable: return SectorState::Uncorrectable;
        // There is no default case, so compilers that check enum switches can point out a value
        // added to Seen but not handled here.
        case Seen::Nothing: break;
    }
    return SectorState::NeverWritten;
}

}  // namespace

// The rows stand in the order of SectorState, whose value is the index. A new state needs its row
// at the same position and a higher SECTOR_STATES.
const StateInfo& state_info(SectorState state) {
    static const StateInfo info[SECTOR_STATES] = {
        {"never_written", "never written", {52, 56, 66}},
        {"written", "written, not read", {96, 116, 156}},
        {"clean", "read clean", {40, 150, 64}},
        {"unformatted", "unformatted", {112, 82, 58}},
        {"defect_site", "defect site", {232, 96, 208}},
        {"corrected", "corrected", {236, 208, 52}},
        {"retried", "read after retries", {246, 140, 30}},
        {"flagged_bad", "flagged bad", {72, 132, 244}},
        {"id_not_found", "ID not found", {40, 212, 224}},
        {"uncorrectable", "uncorrectable", {228, 40, 40}},
    };
    return info[static_cast<int>(state)];
}

// Applies the same rule as SurfaceMap::at to the flat arrays: a defect site known as Clean counts
// as DefectSite, one known as Corrected stays Corrected. Each sector is counted once, so the
// counts add up to known.size().
std::array<std::uint64_t, SECTOR_STATES> SurfaceMap::counts() const {
    std::array<std::uint64_t, SECTOR_STATES> n{};
    for (std::size_t i = 0; i < known.size(); ++i)
        ++n[static_cast<int>(defect_site[i] && known[i] < SectorState::DefectSite ? SectorState::DefectSite
                                                                                  : known[i])];
    return n;
}

SurfaceMap build_surface_map(const sim::DriveConfig& config, const sim::MediaImage& media,
                             const std::vector<NumberedRecord>& journal) {
    SurfaceMap map;
    map.cylinders = config.cylinders;
    map.heads = config.heads;
    // At least one row, so that sector 1 exists on every track even when the configuration gives
    // no sectors.
    map.sectors = std::max(1, config.factory_sectors);
    // Rows for every slot, and for every sector number a format gave.
    for (int c = 0; c < config.cylinders; ++c) {
        for (int h = 0; h < config.heads; ++h) {
            const sim::TrackView t = media.track(c, h);
            map.sectors = std::max<int>(map.sectors, t.slot_count());
            // Sector numbers may exceed the slot count: a track of 17 slots with one numbered 40
            // needs 40 rows. This must be settled before index is first used, because map.sectors
            // is its stride.
            for (int k = 0; k < t.slot_count(); ++k) map.sectors = std::max<int>(map.sectors, t.sector(k));
        }
    }
    const auto index = [&](int c, int h, int s) { return map.index(c, h, s); };
    // Sector numbers start at 1; a sector 0 would make index point into the track before.
    const auto on_map = [&](int c, int h, int s) {
        return c < map.cylinders && h < map.heads && s >= 1 && s <= map.sectors;
    };

    // The journal's last word on each sector; a format forgets the track's.
    std::vector<Seen> seen(static_cast<std::size_t>(map.cylinders) * map.heads * map.sectors, Seen::Nothing);
    // Replays the records in the order given, each overwriting what earlier ones said of the same
    // sector, so the journal must run from oldest to newest.
    for (const NumberedRecord& entry : journal) {
        const sim::JournalRecord& r = entry.record;
        if (at::base_opcode(r.opcode) == at::opcode::FORMAT_TRACK) {
            // Sector 1 is always a row, so this tests only the cylinder and head. A track's
            // sectors are adjacent in the index, so one fill clears them all.
            if (on_map(r.cylinder, r.head, 1))
                std::fill_n(seen.begin() + static_cast<std::ptrdiff_t>(index(r.cylinder, r.head, 1)), map.sectors,
                            Seen::Nothing);
            continue;
        }
        const bool reads = is_read_or_verify(r.opcode);
        if (!reads && !is_write(r.opcode)) continue;
        sim::SectorAddress at{r.cylinder, r.head, r.sector};
        // Walks the sectors the command got to. A failure belongs to the last one: a failed read
        // with reached 3 marks two sectors Clean and the third with its fault. With reached 0
        // nothing changes.
        for (int i = 0; i < r.reached; ++i) {
            Seen result = reads ? Seen::Clean : Seen::Written;
            // The failure is tested first, so it wins when the same sector was also corrected or
            // retried.
            if (i + 1 == r.reached && failed(r))
                result = failure_of(r);
            else if (reads && i == r.corrected_index)
                result = Seen::Corrected;
            else if (reads && i == r.retried_index)
                result = Seen::Retried;
            if (on_map(at.cylinder, at.head, at.sector)) seen[index(at.cylinder, at.head, at.sector)] = result;
            // Steps on by the geometry the record carries, not the map's, so that a transfer
            // crosses heads and cylinders as the command did. Sectors off the map are passed over,
            // but the walk goes on.
            at = sim::next_sector(at, r.logical_sectors, r.logical_heads);
        }
    }

    map.defect_site.assign(seen.size(), false);
    for (const sim::Defect& d : config.defects) {
        if (d.cylinder >= map.cylinders || d.head >= map.heads) continue;
        const sim::TrackView t = media.track(d.cylinder, d.head);
        // An unformatted track has no slots to hit, and a sector size of 0 would make the
        // divisions below divide by zero.
        if (t.slot_count() == 0 || t.sector_bytes() == 0) continue;
        // The last byte the defect touches, with its bits rounded up to bytes: byte 510 with 20
        // bits covers 3 bytes, up to 512. With 512-byte sectors that marks slots 0 and 1.
        const int last_byte = d.byte + (d.bits + 7) / 8 - 1;
        for (int k = d.byte / t.sector_bytes(); k <= last_byte / t.sector_bytes() && k < t.slot_count(); ++k)
            if (on_map(d.cylinder, d.head, t.sector(k))) map.defect_site[index(d.cylinder, d.head, t.sector(k))] = true;
    }

    // Everything starts as Unformatted, and only numbers found in a slot are overwritten below, so
    // a sector number missing from its track keeps this state.
    map.known.assign(seen.size(), SectorState::Unformatted);
    for (int c = 0; c < map.cylinders; ++c) {
        for (int h = 0; h < map.heads; ++h) {
            const sim::TrackView t = media.track(c, h);
            for (int k = 0; k < t.slot_count(); ++k) {
                const int s = t.sector(k);
                if (!on_map(c, h, s)) continue;
                const std::size_t i = index(c, h, s);
                // A bad-block flag on the media outranks whatever the journal says. Where two
                // slots carry the same sector number, the later slot decides.
                map.known[i] = t.flag(k) & at::slot_flag::BAD_BLOCK ? SectorState::FlaggedBad : state_of(seen[i]);
            }
        }
    }
    return map;
}

// The limits must rise, because timing_histogram takes the first one above the duration. The error
// class must stay last: it is addressed by position, not by its limit of 0.
const std::array<TimingClass, TIMING_CLASSES>& timing_classes() {
    static const std::array<TimingClass, TIMING_CLASSES> classes = {{
        {"< 5 ms", 5000000},
        {"< 20 ms", 20000000},
        {"< 50 ms", 50000000},
        {"< 150 ms", 150000000},
        {"< 500 ms", 500000000},
        {">= 500 ms", UINT64_MAX},
        {"error", 0},
    }};
    return classes;
}

std::array<std::uint64_t, TIMING_CLASSES> timing_histogram(const std::vector<NumberedRecord>& journal) {
    std::array<std::uint64_t, TIMING_CLASSES> counts{};
    const auto& classes = timing_classes();
    for (const NumberedRecord& entry : journal) {
        const sim::JournalRecord& r = entry.record;
        if (!is_read_or_verify(r.opcode)) continue;
        // A failed command counts as an error whatever its duration, and in no time class.
        if (failed(r)) {
            ++counts[TIMING_CLASSES - 1];
            continue;
        }
        for (int k = 0; k < TIMING_CLASSES - 1; ++k) {
            // The limits are exclusive: exactly 5000000 ns is not below the first one and falls
            // under "< 20 ms". The break keeps a command from counting in the slower classes too.
            if (r.duration_ns < classes[k].below_ns) {
                ++counts[k];
                break;
            }
        }
    }
    return counts;
}

}  // namespace cv4900_sim
