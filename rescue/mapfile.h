// SPDX-License-Identifier: MIT
// The rescue's state as a GNU ddrescue mapfile: heading comments, the
// status line (where the run was: position, phase, pass) and the blocks.
// The notes this program adds are comments, which ddrescue's tools skip:
// the drive and geometry the image is laid out by, the phase of recovering
// bad sectors (which ddrescue does not have), and the sectors whose data
// was corrected here beyond the board's span.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rescue/rescue.h"

namespace rescue {

// The phase of the status line, as its character. Recovering is written as
// Retrying with a comment that names it.
enum class Phase : char {
    Copying = '?',
    Trimming = '*',
    Scraping = '/',
    Retrying = '-',
    Recovering = 'R',
    Finished = '+',
};

// A bad sector whose data this program corrected with the code beyond the
// board's span: its data is in the image, and it stays a bad sector ('-')
// in the blocks, since such a correction cannot be certain.
struct CorrectedSector {
    std::uint64_t lba = 0;
    int burst_bits = 0;
    int byte_offset = 0;  // of the burst's first bit in the 519-byte codeword
    bool operator==(const CorrectedSector&) const = default;
};

struct RescueState {
    BlockMap map;
    Phase phase = Phase::Copying;
    int pass = 1;
    std::uint64_t position = 0;                          // sector being tried (a backward pass: the end of the block)
    std::map<std::uint64_t, CorrectedSector> corrected;  // by sector
};

// What the heading comments say about the run writing the mapfile.
struct Heading {
    std::string command_line;
    std::string start_time;  // "YYYY-MM-DD hh:mm:ss"
    int drive = 0;
    Geometry geometry;
    std::string geometry_source;
};

// The most lines and bytes a mapfile of a drive of `sectors` sectors can
// hold: a block and a corrected-here note per sector at the very most, and
// the heading.
std::uint64_t max_mapfile_lines(std::uint64_t sectors);
std::uint64_t max_mapfile_bytes(std::uint64_t sectors);

// Reads a mapfile's text for a drive imaged by `geometry`. A text with no
// status line (empty, or comments only) is a rescue not yet begun. Refused,
// with the line named: a note of another geometry, a block that is not
// contiguous with the one before, not whole sectors, past the drive or
// short of its end, an unknown status, a status line of a fill or generate
// run.
bool parse_mapfile(std::string_view text, const Geometry& geometry, RescueState& state, std::string& error);

// The mapfile's text for the state, with the heading and the time now.
std::string mapfile_text(const RescueState& state, const Heading& heading, const std::string& current_time);

// The local time as the heading gives it: "YYYY-MM-DD hh:mm:ss".
std::string local_time_text();

// ddrescue's message for the phase, as the heading and the progress show it.
std::string phase_message(Phase phase, int pass);

// Reads the mapfile at `path`: false with a message when it cannot be read,
// is not a plain file (a link, a directory, a device), is larger than a
// mapfile of this drive can be, or does not parse. A mapfile that does not
// exist is a rescue not yet begun.
bool read_mapfile(const std::string& path, const Geometry& geometry, RescueState& state, std::string& error);

// Replaces the mapfile at `path` with `text` in one step: written beside
// it, flushed to the disk, then renamed over it, so a kill at any instant
// leaves the old mapfile or the new one. On failure the old one stays.
bool save_mapfile(const std::string& path, const std::string& text, std::string& error);

}  // namespace rescue
