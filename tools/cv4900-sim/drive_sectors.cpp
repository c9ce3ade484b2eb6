// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/drive_sectors.h"

#include <algorithm>
#include <cstring>

#include "platform/at_controller.h"
#include "platform/ecc/ecc.h"
#include "platform/sim/read_rules.h"

namespace cv4900_sim {

namespace {

// Works out what a read of each sector of a drive meets. The constructor groups by track the
// defects that show on every pass, and measure() must succeed before the sector count is anything
// but 0. read() and hold() then share pass(), which finds the slot, tests its flag and the defects
// over its fields, and puts the codeword through the ECC. read() uses the stored codeword, hold()
// one of zeros.
const std::uint8_t ZEROS[ecc::DATA_BYTES] = {};

std::string track_name(int cylinder, int head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

std::string sectors_text(int sectors) {
    return sectors == 0 ? "no numbered sector" : "sectors 1 to " + std::to_string(sectors);
}

// Slots numbered 0 never raise the result, so 0 means the track has no numbered sector. Slot
// numbers 0, 3, 1, 2 give 3. A gap in the numbers is not noticed here; pass() reports the missing
// sector as NoSlot.
int highest_sector(const sim::TrackView& track) {
    int highest = 0;
    for (int k = 0; k < track.slot_count(); ++k) highest = std::max(highest, static_cast<int>(track.sector(k)));
    return highest;
}

}  // namespace

const char* reason(SectorRead read) {
    switch (read) {
        case SectorRead::Clean:
        case SectorRead::Corrected: break;
        case SectorRead::NoSlot: return "no slot carries its number";
        case SectorRead::FlaggedBad: return "its slot is flagged bad";
        case SectorRead::IdDefect: return "a defect lies over its ID field";
        case SectorRead::DataMarkDefect: return "a defect lies over its data address mark";
        case SectorRead::Uncorrectable: return "a defect in its data is beyond the ECC";
    }
    return "it reads";
}

DriveSectors::DriveSectors(const sim::MachineConfig& machine, int drive, const sim::MediaImage& media)
    : media_(media), ecc_span_(machine.ecc_span) {
    const sim::DriveConfig& built = machine.drives[static_cast<std::size_t>(drive)];
    cylinders_ = built.cylinders;
    heads_ = built.heads;
    // track_index() multiplies by heads_, so both sizes are set before the table is filled. With 2
    // heads, cylinder 3 head 1 is entry 3 x 2 + 1 = 7.
    solid_defects_.resize(static_cast<std::size_t>(cylinders_) * static_cast<std::size_t>(heads_));
    for (const sim::Defect& d : built.defects)
        if (d.probability >= 1.0) solid_defects_[track_index(d.cylinder, d.head)].push_back(d);
}

bool DriveSectors::measure(std::string& error) {
    const int first = highest_sector(media_.track(0, 0));
    if (first == 0) {
        error = "the drive is not formatted (" + track_name(0, 0) + " carries no numbered sector)";
        return false;
    }
    for (int c = 0; c < cylinders_; ++c) {
        for (int h = 0; h < heads_; ++h) {
            const int here = highest_sector(media_.track(c, h));
            if (here == first) continue;
            error = "the drive's tracks are formatted differently: " + track_name(0, 0) + " has " +
                    sectors_text(first) + ", " + track_name(c, h) + " " + sectors_text(here) +
                    " (an image holds the same sectors of every track)";
            return false;
        }
    }
    // Set only once every track agrees, so a failed call leaves the earlier count.
    sectors_ = first;
    return true;
}

// The search starts at slot 0, so of two slots with the same number the first wins.
int DriveSectors::slot_of(const sim::TrackView& track, int sector) {
    for (int k = 0; k < track.slot_count(); ++k)
        if (track.sector(k) == sector) return k;
    return -1;
}

SectorRead DriveSectors::read(int cylinder, int head, int sector, std::uint8_t* data) const {
    return pass(cylinder, head, sector, nullptr, nullptr, data);
}

SectorRead DriveSectors::hold(int cylinder, int head, int sector) const {
    // Computed on the first call and kept, since an import asks about every sector its file
    // covers.
    static const ecc::CheckBytes zero_check = ecc::compute_check(ZEROS);
    std::uint8_t data[ecc::DATA_BYTES];
    return pass(cylinder, head, sector, ZEROS, zero_check.data(), data);
}

// One pass over the sector's slot: its ID field, its data mark, then the
// codeword (the one stored, or the one given) through the ECC.
SectorRead DriveSectors::pass(int cylinder, int head, int sector, const std::uint8_t* stored_data,
                              const std::uint8_t* stored_check, std::uint8_t* data) const {
    // Cleared first, so every early return below leaves zeros for the caller to write out.
    std::memset(data, 0, ecc::DATA_BYTES);
    const sim::TrackView track = media_.track(cylinder, head);
    const int slot = slot_of(track, sector);
    if (slot < 0) return SectorRead::NoSlot;
    if (track.flag(slot) & at::slot_flag::BAD_BLOCK) return SectorRead::FlaggedBad;
    // Defects are placed in bytes of the track and fields in bytes of the slot. With slots of 600
    // bytes, slot 3 begins at byte 1800, and that is added to each field's span.
    const long slot_begin = static_cast<long>(slot) * track.sector_bytes();
    const std::vector<sim::Defect>& defects = solid_defects_[track_index(cylinder, head)];
    auto over = [&](sim::SlotField field) {
        const sim::ByteSpan span = sim::field_span(field);
        return std::any_of(defects.begin(), defects.end(), [&](const sim::Defect& d) {
            return sim::defect_touches(d, slot_begin + span.begin, slot_begin + span.end);
        });
    };
    if (over(sim::SlotField::Id)) return SectorRead::IdDefect;
    if (over(sim::SlotField::DataMark)) return SectorRead::DataMarkDefect;

    std::uint8_t codeword[ecc::CODEWORD_BYTES];
    std::memcpy(codeword, stored_data != nullptr ? stored_data : track.data(slot), ecc::DATA_BYTES);
    std::memcpy(codeword + ecc::DATA_BYTES, stored_check != nullptr ? stored_check : track.check(slot),
                ecc::CHECK_BYTES);
    // The bits are inverted in the local copy, so the media keeps its stored bytes. Both data and
    // check bytes must be in place by now, as a burst can lie in either.
    for (const sim::Defect& d : defects) sim::invert_covered_bits(d, slot_begin, codeword);
    switch (ecc::decode(codeword, codeword + ecc::DATA_BYTES, ecc_span_).outcome) {
        case ecc::Outcome::Clean: std::memcpy(data, codeword, ecc::DATA_BYTES); return SectorRead::Clean;
        case ecc::Outcome::Corrected: std::memcpy(data, codeword, ecc::DATA_BYTES); return SectorRead::Corrected;
        case ecc::Outcome::Uncorrectable: break;
    }
    return SectorRead::Uncorrectable;
}

}  // namespace cv4900_sim
