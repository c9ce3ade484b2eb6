// SPDX-License-Identifier: MIT
// Reading and writing the text of a ddrescue mapfile.
#include "rescue/mapfile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cv4900_version.h"
#include "platform/ecc/ecc.h"

namespace rescue {

namespace {

// Counts the line without its newline but with a carriage return, since parse_mapfile tests the
// length before it drops one.
constexpr std::size_t MAX_LINE_BYTES = 1024;
constexpr std::uint64_t HEADING_LINES = 1000;
// An allowance averaged over the file, not a limit on one line: a line may run to MAX_LINE_BYTES
// as long as the whole text stays within the total.
constexpr std::uint64_t BYTES_PER_LINE = 128;

// phase_message writes this text and parse_mapfile looks for it again. It is all that tells
// Recovering from Retrying in a saved mapfile, so a changed wording makes mapfiles already written
// resume as Retrying.
constexpr const char* RECOVERING_MESSAGE =
    "Recovering bad sectors... (seeks away and back, read long, the code's own correction)";
// read_note repeats this prefix, and the next one, inside its sscanf formats; the constant and the
// format have to change together.
constexpr const char* DRIVE_NOTE = "# Drive ";
constexpr const char* CORRECTED_NOTE = "# corrected-here: ";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An integer as C++ writes one: decimal, 0x hexadecimal or 0 octal; no sign.
bool parse_integer(std::string_view token, std::uint64_t& value) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
    // first character has to be a digit.
    if (token.empty() || token[0] < '0' || token[0] > '9') return false;
    const std::string text(token);
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x200" gives 512, "512" gives 512 and "010" gives
    // 8. A value too large for 64 bits sets errno, which is why it is cleared first.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// The words are views into the caller's text, not copies, so they are valid only while that text
// is.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // Blanks at the end of a line leave j equal to i, and no empty word is added.
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// A '#' at the start of a line or after a blank begins a comment.
std::string_view without_comment(std::string_view line) {
    // A '#' inside a word is kept: "a#b" stays whole, while "a #b" is cut to "a ".
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

// On false, `status` is left as it was.
bool block_status(std::string_view word, Status& status) {
    if (word.size() != 1) return false;
    for (Status s : ALL_STATUSES) {
        if (static_cast<char>(s) == word[0]) {
            status = s;
            return true;
        }
    }
    return false;
}

// The notes this program writes in comments; any other comment is
// skipped. False with a message for a note of another geometry.
bool read_note(std::string_view line, const Geometry& geometry, RescueState& state, std::string& error) {
    // sscanf needs a terminating NUL, which a view into the middle of the text does not have.
    const std::string text(line);
    if (starts_with(line, DRIVE_NOTE)) {
        int drive = 0;
        Geometry g;
        // Only a note whose four numbers all read and whose geometry differs stops the parse. One
        // that does not match the format is passed over like any other comment, and the drive
        // number is not compared.
        if (std::sscanf(text.c_str(), "# Drive %d: geometry %d,%d,%d", &drive, &g.cylinders, &g.heads, &g.sectors) ==
                4 &&
            !(g == geometry)) {
            error = "the image it goes with is laid out by the geometry " + geometry_text(g) +
                    "; this run lays it out by " + geometry_text(geometry);
            return false;
        }
        return true;
    }
    if (starts_with(line, CORRECTED_NOTE)) {
        unsigned long long position = 0;
        CorrectedSector c;
        // A note with missing or out-of-range values is skipped without an error. The position is
        // in bytes, so 0x400 names sector 2, and one that is not a multiple of 512 names no
        // sector. A second note for the same sector replaces the first.
        if (std::sscanf(text.c_str(), "# corrected-here: %llx burst %d bits at byte %d", &position, &c.burst_bits,
                        &c.byte_offset) == 3 &&
            position % SECTOR_BYTES == 0 && c.burst_bits > 0 && c.burst_bits <= ecc::MAX_CORRECTABLE_BURST &&
            c.byte_offset >= 0 && c.byte_offset < ecc::CODEWORD_BYTES) {
            c.lba = position / SECTOR_BYTES;
            state.corrected[c.lba] = c;
        }
    }
    return true;
}

std::string line_error(std::uint64_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Control bytes of a command line written as escapes, so that a path with
// a newline cannot end the comment and start a line of blocks.
std::string printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would compare as less than
    // 0x20 and be escaped. As it is, UTF-8 names pass through unchanged and a newline becomes
    // \x0A.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out;
}

}  // namespace

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Two lines a sector, for its block and its corrected-here note, plus the heading. A drive of 1000
// sectors may have 3000 lines and so 384000 bytes.
std::uint64_t max_mapfile_lines(std::uint64_t sectors) { return 2 * sectors + HEADING_LINES; }
std::uint64_t max_mapfile_bytes(std::uint64_t sectors) { return max_mapfile_lines(sectors) * BYTES_PER_LINE; }

bool parse_mapfile(std::string_view text, const Geometry& geometry, RescueState& state, std::string& error) {
    const std::uint64_t sectors = geometry.total_sectors();
    RescueState parsed;
    // Everything is gathered here and moved to `state` only at the end, so a refused mapfile
    // leaves the caller's state untouched.
    parsed.map = BlockMap(sectors);
    const std::uint64_t drive_bytes = sectors * SECTOR_BYTES;
    bool status_seen = false;
    bool recovering_note = false;
    char status_char = '?';
    std::uint64_t next_position = 0;  // bytes: where the next block must begin
    std::uint64_t line_number = 0;

    // A last line without a newline is still read: `end` becomes the text's size, `start` goes one
    // past it and the loop ends.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (line_number > max_mapfile_lines(sectors)) {
            error = "more lines than a mapfile of this drive can hold";
            return false;
        }
        if (line.size() > MAX_LINE_BYTES) {
            error = line_error(line_number, "longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // read_note hands the line to sscanf as a C string, which would end at a NUL and hide what
        // follows.
        if (line.find('\0') != std::string_view::npos) {
            error = line_error(line_number, "holds a NUL byte: not a mapfile");
            return false;
        }
        if (starts_with(line, "#")) {
            if (!read_note(line, geometry, parsed, error)) return false;
            // Only remembered here, because the phase is chosen after the loop, once the status
            // character is known too.
            if (starts_with(line, std::string("# ") + RECOVERING_MESSAGE)) recovering_note = true;
            continue;
        }
        const std::vector<std::string_view> words = words_of(without_comment(line));
        if (words.empty()) continue;
        if (words.size() != 3) {
            error = line_error(line_number, "should hold three fields");
            return false;
        }
        std::uint64_t first = 0;
        if (!parse_integer(words[0], first)) {
            // Built by appending: GCC 12 at -O3 takes "\"" + std::string for
            // an overlapping copy (-Werror=restrict) and stops the release build.
            std::string what = "\"";
            what.append(words[0]).append("\" is not a position");
            error = line_error(line_number, what);
            return false;
        }
        // The first line that is neither blank nor a comment has to be the status line; those
        // after it are blocks.
        if (!status_seen) {
            // The status line: position, phase, pass.
            status_seen = true;
            if (words[1] == "F" || words[1] == "G") {
                error = line_error(line_number, std::string("the mapfile of ddrescue's ") +
                                                    (words[1] == "F" ? "fill" : "generate") + " mode, not of a rescue");
                return false;
            }
            Status ignored;
            std::uint64_t pass = 0;
            // The digit test keeps out a hexadecimal pass, which parse_integer alone would accept.
            // The upper limit makes the later cast to int fit.
            if (!block_status(words[1], ignored) ||
                !(words[2].find_first_not_of("0123456789") == std::string_view::npos && parse_integer(words[2], pass) &&
                  pass >= 1 && pass <= 1000000)) {
                error = line_error(line_number, "not a status line (position, one of ?*/-+, pass)");
                return false;
            }
            status_char = words[1][0];
            parsed.pass = static_cast<int>(pass);
            // Rounded down to a whole sector and held to the drive's end: byte 1023 becomes sector
            // 1. The value `sectors` itself is allowed, since a backward pass records the end of a
            // block.
            parsed.position = std::min(first / SECTOR_BYTES, sectors);
            continue;
        }
        std::uint64_t size = 0;
        Status status;
        if (!parse_integer(words[1], size) || !block_status(words[2], status)) {
            error = line_error(line_number, "not a block (position, size, one of ?*/-+)");
            return false;
        }
        // next_position starts at 0, so the first block has to begin at the start of the drive.
        // Gaps, overlaps and blocks out of order are all refused here.
        if (first != next_position) {
            error = line_error(line_number, "the block does not begin where the one before ends");
            return false;
        }
        if (size == 0 || first % SECTOR_BYTES != 0 || size % SECTOR_BYTES != 0) {
            error = line_error(line_number, "the block is not a whole number of 512-byte sectors");
            return false;
        }
        // The size is compared first so that the subtraction cannot wrap below zero. Adding first
        // and size instead could overflow and let a huge block through.
        if (size > drive_bytes || first > drive_bytes - size) {
            error =
                line_error(line_number, "the block reaches past the drive's " + std::to_string(drive_bytes) + " bytes");
            return false;
        }
        parsed.map.set(first / SECTOR_BYTES, size / SECTOR_BYTES, status);
        next_position = first + size;
    }

    // The loop has already ruled out gaps and overruns, so this catches blocks that stop short,
    // including a status line with no blocks at all.
    if (status_seen && next_position != drive_bytes) {
        error = "the blocks cover " + std::to_string(next_position) + " bytes; the drive has " +
                std::to_string(drive_bytes);
        return false;
    }
    // Notes gathered in `parsed` are dropped here, since no block vouches for them.
    if (!status_seen) {
        // Nothing begun: the whole drive is still to be tried.
        RescueState fresh;
        fresh.map = BlockMap(sectors);
        state = std::move(fresh);
        return true;
    }
    // block_status let only five characters through, so the default case is '+'. A '-' stands for
    // two phases, and the comment seen in the heading decides between them.
    switch (status_char) {
        case '?': parsed.phase = Phase::Copying; break;
        case '*': parsed.phase = Phase::Trimming; break;
        case '/': parsed.phase = Phase::Scraping; break;
        case '-': parsed.phase = recovering_note ? Phase::Recovering : Phase::Retrying; break;
        default: parsed.phase = Phase::Finished; break;
    }
    // A sector that has since been read is no longer one corrected here.
    for (auto it = parsed.corrected.begin(); it != parsed.corrected.end();) {
        // The range is tested before the map is asked about the sector. erase returns the next
        // entry, so the iterator advances by itself only when the entry is kept.
        if (it->first >= sectors || parsed.map.status_of(it->first) != Status::BadSector)
            it = parsed.corrected.erase(it);
        else
            ++it;
    }
    state = std::move(parsed);
    return true;
}

// Odd passes run forwards and even ones backwards: pass 1 forwards, pass 2 backwards. Trimming and
// scraping ignore the pass number.
std::string phase_message(Phase phase, int pass) {
    const char* direction = pass % 2 == 0 ? "backwards" : "forwards";
    switch (phase) {
        case Phase::Copying: return "Copying non-tried blocks... Pass " + std::to_string(pass) + " (" + direction + ")";
        case Phase::Trimming: return "Trimming failed blocks... (forwards)";
        case Phase::Scraping: return "Scraping failed blocks... (forwards)";
        case Phase::Retrying: return "Retrying bad sectors... Retry " + std::to_string(pass) + " (" + direction + ")";
        case Phase::Recovering: return RECOVERING_MESSAGE;
        case Phase::Finished: return "Finished";
    }
    return "";
}

std::string mapfile_text(const RescueState& state, const Heading& heading, const std::string& current_time) {
    std::string out;
    char line[256];
    out += "# Mapfile. Created by cv4900-rescue " CV4900_VERSION "\n";
    // The command line goes through printable because its bytes come from outside; a raw newline
    // in it would end the comment.
    out += "# Command line: " + printable(heading.command_line) + "\n";
    out += "# Start time:   " + heading.start_time + "\n";
    out += "# Current time: " + current_time + "\n";
    out += "# " + phase_message(state.phase, state.pass) + "\n";
    std::snprintf(line, sizeof line, "%s%d: geometry %s (%s)\n", DRIVE_NOTE, heading.drive,
                  geometry_text(heading.geometry).c_str(), heading.geometry_source.c_str());
    out += line;
    for (const auto& [lba, c] : state.corrected) {
        const Chs chs = chs_of(heading.geometry, lba);
        // The part up to the byte offset is what read_note scans back; the text in brackets is for
        // people. Sector 3 is written as 0x00000600.
        std::snprintf(line, sizeof line,
                      "%s0x%08" PRIX64
                      " burst %d bits at byte %d (C %d H %d S %d; exact if the error was one "
                      "burst of up to %d bits)\n",
                      CORRECTED_NOTE, lba * SECTOR_BYTES, c.burst_bits, c.byte_offset, chs.cylinder, chs.head,
                      chs.sector, ecc::exact_for_errors_up_to(c.burst_bits));
        out += line;
    }
    // 'R' is not a character ddrescue knows, so Recovering is saved as '-' and the phase comment
    // above carries the difference.
    const char status = state.phase == Phase::Recovering ? '-' : static_cast<char>(state.phase);
    out += "# current_pos  current_status  current_pass\n";
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", state.position * SECTOR_BYTES, status,
                  state.pass);
    out += line;
    out += "#      pos        size  status\n";
    // Blocks are written in bytes, the unit parse_mapfile expects: 8 sectors from sector 16, still
    // to be tried, give "0x00002000  0x00001000  ?".
    for (const Block& b : state.map.blocks()) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.first * SECTOR_BYTES,
                      b.count * SECTOR_BYTES, static_cast<char>(b.status));
        out += line;
    }
    return out;
}

}  // namespace rescue
