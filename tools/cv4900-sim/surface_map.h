// SPDX-License-Identifier: MIT
// What is known of every sector of a drive: from the media image (formats,
// bad-block flags), the defect list and the command journal's last result
// for each sector; and the timing histogram of the journal's read and
// verify commands.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/sim/journal.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"
#include "tools/cv4900-sim/journal_view.h"

namespace cv4900_sim {

// In rising order of concern: where several sectors share one cell of a
// drawing, the cell shows the highest.
enum class SectorState : std::uint8_t {
    NeverWritten,   // nothing known: never written nor read
    Written,        // written, not read since
    Clean,          // read clean
    Unformatted,    // the track (or this sector number) has no slot
    DefectSite,     // a recorded defect lies in the slot, no fault seen there
    Corrected,      // read with corrected data
    Retried,        // read after retries
    FlaggedBad,     // flagged bad by a format
    IdNotFound,     // its ID was not found
    Uncorrectable,  // data uncorrectable or its data mark not found
};
inline constexpr int SECTOR_STATES = 10;

struct StateInfo {
    const char* key;    // for JSON
    const char* label;  // for the legend
    std::uint8_t rgb[3];
};
const StateInfo& state_info(SectorState state);

struct SurfaceMap {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;  // rows per head: sector numbers 1..sectors
    // Per sector: what reads, the flags and the slot tables say of it
    // (never DefectSite), and whether a recorded defect lies in its slot.
    std::vector<SectorState> known;
    std::vector<bool> defect_site;

    std::size_t index(int cylinder, int head, int sector) const {
        return (static_cast<std::size_t>(cylinder) * heads + head) * sectors + (sector - 1);
    }
    SectorState known_at(int cylinder, int head, int sector) const { return known[index(cylinder, head, sector)]; }
    // What the map shows: a defect site where nothing worse is known.
    SectorState at(int cylinder, int head, int sector) const {
        const std::size_t i = index(cylinder, head, sector);
        return defect_site[i] && known[i] < SectorState::DefectSite ? SectorState::DefectSite : known[i];
    }
    std::array<std::uint64_t, SECTOR_STATES> counts() const;
};

SurfaceMap build_surface_map(const sim::DriveConfig& drive, const sim::MediaImage& media,
                             const std::vector<NumberedRecord>& journal);

// Classes of the read and verify commands by simulated duration, as the
// surface scanners show them, and those that ended with an error.
inline constexpr int TIMING_CLASSES = 7;
struct TimingClass {
    const char* label;
    std::uint64_t below_ns;  // 0: the error class
};
const std::array<TimingClass, TIMING_CLASSES>& timing_classes();
std::array<std::uint64_t, TIMING_CLASSES> timing_histogram(const std::vector<NumberedRecord>& journal);

}  // namespace cv4900_sim
