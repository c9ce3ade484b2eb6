// SPDX-License-Identifier: MIT
// A drive's logical sectors as a disk image holds them: cylinder by
// cylinder, head by head, sectors 1 to S of each track in the order of the
// numbers the format gave their ID fields, so interleave and head skew do
// not change the order, and a slot numbered 0 (velta's spare) is none of
// them. Logical sector (cylinder x heads + head) x S + sector - 1 is the
// one at byte 512 times that in the image.
//
// A sector reads as the board reads it with every defect that shows on
// every pass showing; an intermittent defect is read past, as a reader
// that tries again gets past it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"

namespace cv4900_sim {

// What a read of a logical sector meets.
enum class SectorRead : std::uint8_t {
    Clean,           // the data as stored
    Corrected,       // a burst the ECC corrects: the corrected data
    NoSlot,          // no slot carries its number
    FlaggedBad,      // its slot carries the bad-block flag
    IdDefect,        // a defect over its ID field: the board never finds it
    DataMarkDefect,  // a defect over its data address mark
    Uncorrectable,   // a burst the ECC cannot correct
};

inline bool readable(SectorRead read) { return read == SectorRead::Clean || read == SectorRead::Corrected; }
// Why a sector cannot be read, for messages: "its slot is flagged bad".
const char* reason(SectorRead read);

class DriveSectors {
public:
    // Drive `drive` of the machine (its geometry and defects, and the
    // board's ECC span), whose surface is `media`.
    DriveSectors(const sim::MachineConfig& machine, int drive, const sim::MediaImage& media);

    // Finds the sectors per track: the highest number a slot carries, which
    // must be the same on every track. False with the first track that
    // differs, or an unformatted drive, named.
    bool measure(std::string& error);

    int cylinders() const { return cylinders_; }
    int heads() const { return heads_; }
    int sectors() const { return sectors_; }
    std::uint64_t total_sectors() const {
        return static_cast<std::uint64_t>(cylinders_) * static_cast<std::uint64_t>(heads_) *
               static_cast<std::uint64_t>(sectors_);
    }

    // The slot of the track that carries `sector` (the first in the order
    // they pass the head), or -1.
    static int slot_of(const sim::TrackView& track, int sector);

    // Reads sector 1..S of a track into `data` (512 bytes); zeros where it
    // cannot be read.
    SectorRead read(int cylinder, int head, int sector, std::uint8_t* data) const;
    // What a read of data written there would meet (the burst a defect
    // gives does not depend on the data under it).
    SectorRead hold(int cylinder, int head, int sector) const;

private:
    SectorRead pass(int cylinder, int head, int sector, const std::uint8_t* stored_data,
                    const std::uint8_t* stored_check, std::uint8_t* data) const;
    std::size_t track_index(int cylinder, int head) const {
        return static_cast<std::size_t>(cylinder) * static_cast<std::size_t>(heads_) + static_cast<std::size_t>(head);
    }

    const sim::MediaImage& media_;
    int cylinders_;
    int heads_;
    int sectors_ = 0;
    int ecc_span_;
    std::vector<std::vector<sim::Defect>> solid_defects_;  // by track index
};

}  // namespace cv4900_sim
