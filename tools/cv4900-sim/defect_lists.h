// SPDX-License-Identifier: MIT
// The defect lists people keep for real drives, as text: the drive maker's
// label, the bad-track file of vex and velta, a badblocks block list and a
// GNU ddrescue mapfile. Reading checks every line against the drive and
// stops at the first bad one with a message naming it ("line 7: ...");
// nothing is read in part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/machine_config.h"

namespace cv4900_sim {

inline constexpr int LOGICAL_SECTOR_BYTES = 512;

// A logical sector a list names, with the line that named it first.
struct ListedSector {
    std::uint64_t sector = 0;
    int line = 0;
};

struct Track {
    int cylinder = 0;
    int head = 0;
    friend bool operator==(const Track&, const Track&) = default;
    friend auto operator<=>(const Track&, const Track&) = default;
};

// Label: "cylinder head bfi length" a line (blanks or one comma between the
// numbers; "#" starts a comment), bytes from the index and length in bits.
bool read_label(const std::string& text, const sim::DriveConfig& drive, std::vector<sim::Defect>& defects,
                std::string& error);
// The defects sorted by place, each place once; an intermittent one carries
// a comment with its share of passes.
std::string write_label(const std::vector<sim::Defect>& defects);

// Bad-track file: "cylinder,head" lines, no header (vex's reader stops at
// the first line without a comma).
std::string write_tracks(const std::vector<Track>& tracks);

// badblocks: one block number a line for `block_size` bytes a block. The
// logical sectors of the listed blocks, each once, in order. A block must
// start on the drive (`total_sectors` logical sectors); a last block that
// runs past the end gives only the sectors the drive has.
bool read_badblocks(const std::string& text, int block_size, std::uint64_t total_sectors,
                    std::vector<ListedSector>& sectors, std::string& error);
// The blocks holding a bad sector; `bad` has one entry per logical sector.
std::string write_badblocks(const std::vector<bool>& bad, int block_size);

// ddrescue mapfile: comment lines, the current-position line, then
// contiguous ranges "pos size status". The logical sectors that a
// bad-sector ("-") range touches; such a range must lie on the drive
// (`total_sectors`), ranges of other states are not looked at further.
bool read_mapfile(const std::string& text, std::uint64_t total_sectors, std::vector<ListedSector>& sectors,
                  std::string& error);
// The whole drive with one status a logical sector ('+' finished, '-' bad
// sector, '?' non-tried), neighbours of one status as one range. The
// current status is '+' (finished) when no sector is left untried, else
// '?'. `command_line`, `start_time` and a `note` (when not empty) go into
// the header comments.
std::string write_mapfile(const std::vector<char>& status, const std::string& command_line,
                          const std::string& start_time, const std::string& note = "");

}  // namespace cv4900_sim
