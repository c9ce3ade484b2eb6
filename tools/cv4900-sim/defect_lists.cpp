// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/defect_lists.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <string_view>
#include <tuple>

namespace cv4900_sim {

namespace {

// The lines of a text, without their line ends (a DOS file's CR included).
std::vector<std::string_view> lines_of(const std::string& text) {
    std::vector<std::string_view> lines;
    // The views point into `text`, so they are good only as long as the caller's string lives and
    // stays unchanged. Blank lines are kept, since the readers count lines for their messages; a
    // final line break adds no empty line after it.
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// With no '#' in the line, find gives npos and substr takes the whole line.
std::string_view without_comment(std::string_view line) { return line.substr(0, line.find('#')); }

// The blank-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        // Blanks at the end of a line leave `start` at its end, and no empty word is stored.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Fields parted by blanks or by one comma with blanks around it; false on
// an empty field (two commas, a comma at either end).
bool label_fields(std::string_view line, std::vector<std::string_view>& fields) {
    // read_label reuses one vector for its lines, so the fields of the line before must go first.
    // A blank line then gives true with no fields, which the caller skips.
    fields.clear();
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i])) ++i;
    };
    skip_blanks();
    while (i < line.size()) {
        // A comma that parts two fields is consumed further down, so one met here has no field
        // before it: it opens the line or follows another comma. "12, 3 400,5" gives four fields,
        // while "12,,3" stops at its second comma.
        if (line[i] == ',') return false;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != ',') ++i;
        fields.push_back(line.substr(start, i - start));
        skip_blanks();
        if (i < line.size() && line[i] == ',') {
            ++i;
            skip_blanks();
            // Nothing but blanks followed the comma, so the line ends in an empty field.
            if (i == line.size()) return false;
        }
    }
    return true;
}

// Takes digits only: from_chars into an unsigned type refuses a sign or a leading blank and
// reports a value past 64 bits, and the test of `end` refuses trailing characters as in "12x". A
// leading zero has no meaning here, so "010" is ten.
bool decimal(std::string_view word, std::uint64_t& value) {
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
    return ec == std::errc{} && end == word.data() + word.size();
}

// A number as C's "%lli" reads it in a mapfile: 0x hexadecimal, a leading 0
// octal, else decimal.
bool mapfile_number(std::string_view word, std::uint64_t& value) {
    int base = 10;
    // from_chars does not accept the 0x prefix itself, so it is cut off. A bare "0x" is too short
    // for this branch and fails below as octal; a lone "0" stays decimal; "010" is eight, unlike
    // in decimal().
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    } else if (word.size() > 1 && word[0] == '0') {
        base = 8;
        word.remove_prefix(1);
    }
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return ec == std::errc{} && end == word.data() + word.size();
}

std::string at_line(int line, const std::string& problem) { return "line " + std::to_string(line) + ": " + problem; }

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "'" + std::string(word).
std::string quoted(std::string_view word) {
    std::string text = "'";
    text.append(word);
    text += '\'';
    return text;
}

std::string hex(std::uint64_t value) {
    // Eight digits are the least printed, and larger values grow to at most sixteen, so the
    // longest text with its prefix and final null takes 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

void sort_unique(std::vector<ListedSector>& sectors) {
    std::stable_sort(sectors.begin(), sectors.end(),
                     [](const ListedSector& a, const ListedSector& b) { return a.sector < b.sector; });
    sectors.erase(std::unique(sectors.begin(), sectors.end(),
                              [](const ListedSector& a, const ListedSector& b) { return a.sector == b.sector; }),
                  sectors.end());
}

// The probability is left out, so two defects that differ in nothing else count as one.
bool same_place(const sim::Defect& a, const sim::Defect& b) {
    return std::tie(a.cylinder, a.head, a.byte, a.bits) == std::tie(b.cylinder, b.head, b.byte, b.bits);
}

// Turns the four fields of one label line into a defect. Either `d` is filled in and the result is
// true, or `problem` says what is wrong and `d` is left alone; read_label adds the line number.
bool label_defect(const std::vector<std::string_view>& fields, const sim::DriveConfig& drive, sim::Defect& d,
                  std::string& problem) {
    if (fields.size() != 4) {
        problem = "expected four numbers (cylinder head bytes-from-index length-in-bits), found " +
                  std::to_string(fields.size()) + " fields";
        return false;
    }
    // The numbers stay 64 bits wide until they have passed the range checks, so a huge one is
    // reported as out of range instead of being cut down to an int that might look valid.
    std::uint64_t n[4];
    for (int k = 0; k < 4; ++k) {
        if (!decimal(fields[static_cast<std::size_t>(k)], n[k])) {
            problem = quoted(fields[static_cast<std::size_t>(k)]) + " is not a number";
            return false;
        }
    }
    // The longest length accepted is one whole track: with 10000 bytes per track, 80000 bits.
    const std::uint64_t track_bits = 8ULL * static_cast<std::uint64_t>(drive.bytes_per_track);
    if (n[0] >= static_cast<std::uint64_t>(drive.cylinders)) {
        problem = "cylinder " + std::to_string(n[0]) + " is outside the drive (" + std::to_string(drive.cylinders) +
                  " cylinders)";
    } else if (n[1] >= static_cast<std::uint64_t>(drive.heads)) {
        problem = "head " + std::to_string(n[1]) + " is outside the drive (" + std::to_string(drive.heads) + " heads)";
    } else if (n[2] >= static_cast<std::uint64_t>(drive.bytes_per_track)) {
        problem = "byte " + std::to_string(n[2]) + " from the index lies past the end of the track (" +
                  std::to_string(drive.bytes_per_track) + " bytes)";
    } else if (n[3] < 1 || n[3] > track_bits) {
        problem =
            "a length of " + std::to_string(n[3]) + " bits is out of range (1 to " + std::to_string(track_bits) + ")";
    } else {
        d.cylinder = static_cast<int>(n[0]);
        d.head = static_cast<int>(n[1]);
        d.byte = static_cast<int>(n[2]);
        d.bits = static_cast<int>(n[3]);
        // The label has no column for how often a defect shows, so each one read counts as showing
        // on every pass.
        d.probability = 1.0;
        return true;
    }
    return false;
}

}  // namespace

// Collects into a local list and hands it over at the end, so `defects` keeps its old content when
// a line is refused. A text with nothing but blank lines and comments succeeds with an empty list.
bool read_label(const std::string& text, const sim::DriveConfig& drive, std::vector<sim::Defect>& defects,
                std::string& error) {
    std::vector<sim::Defect> read;
    std::set<std::tuple<int, int, int, int>> places;
    std::vector<std::string_view> fields;
    int number = 0;
    for (std::string_view line : lines_of(text)) {
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        if (!label_fields(without_comment(line), fields)) {
            error = at_line(number, "an empty field between commas");
            return false;
        }
        if (fields.empty()) continue;
        sim::Defect d;
        std::string problem;
        if (!label_defect(fields, drive, d, problem)) {
            error = at_line(number, problem);
            return false;
        }
        // A place listed twice is taken once, at its first position; the list is otherwise left in
        // the order of the text.
        if (places.insert({d.cylinder, d.head, d.byte, d.bits}).second) read.push_back(d);
    }
    defects = std::move(read);
    return true;
}

std::string write_label(const std::vector<sim::Defect>& defects) {
    // A copy is sorted, so the caller's list keeps its order. Sorting also puts defects at the
    // same place next to each other, which unique needs, and being stable it lets the first of
    // them, with its probability, survive.
    std::vector<sim::Defect> sorted = defects;
    auto key = [](const sim::Defect& d) { return std::tie(d.cylinder, d.head, d.byte, d.bits); };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const sim::Defect& a, const sim::Defect& b) { return key(a) < key(b); });
    sorted.erase(std::unique(sorted.begin(), sorted.end(), same_place), sorted.end());
    std::string text = "# cylinder head bfi length (bytes from index, length in bits)\n";
    char line[128];
    for (const sim::Defect& d : sorted) {
        std::snprintf(line, sizeof line, "%d %d %d %d", d.cylinder, d.head, d.byte, d.bits);
        text += line;
        // The note goes behind a '#', so read_label still accepts the line but drops the note: a
        // defect of probability 0.25 is written with "25%" and read back as 1.0.
        if (d.probability < 1.0) {
            std::snprintf(line, sizeof line, "  # intermittent: shows on %g%% of passes", d.probability * 100.0);
            text += line;
        }
        text += '\n';
    }
    return text;
}

std::string write_tracks(const std::vector<Track>& tracks) {
    std::string text;
    char line[32];
    for (const Track& t : tracks) {
        std::snprintf(line, sizeof line, "%d,%d\n", t.cylinder, t.head);
        text += line;
    }
    return text;
}

bool read_badblocks(const std::string& text, int block_size, std::uint64_t total_sectors,
                    std::vector<ListedSector>& sectors, std::string& error) {
    // `block_size` must be at least one logical sector, or this is 0 and the next line divides by
    // it; the check on --block-size sees to that.
    const std::uint64_t per_block = static_cast<std::uint64_t>(block_size / LOGICAL_SECTOR_BYTES);
    // Rounded up, so a last block that is only partly on the drive counts: 17 sectors at 2 a block
    // make 9 blocks.
    const std::uint64_t blocks = (total_sectors + per_block - 1) / per_block;
    std::vector<ListedSector> read;
    int number = 0;
    for (std::string_view line : lines_of(text)) {
        ++number;
        const std::vector<std::string_view> words = words_of(without_comment(line));
        if (words.empty()) continue;
        std::uint64_t block = 0;
        if (words.size() != 1 || !decimal(words[0], block)) {
            error = at_line(number, "expected one block number, found " + quoted(line));
            return false;
        }
        // Tested before the block number is multiplied, so a huge number cannot wrap round to a
        // sector on the drive.
        if (block >= blocks) {
            error =
                at_line(number, "block " + std::to_string(block) + " lies outside the drive (it has " +
                                    std::to_string(blocks) + " blocks of " + std::to_string(block_size) + " bytes)");
            return false;
        }
        // The end is cut at the drive's last sector: with 17 sectors at 2 a block, block 8 gives
        // sector 16 alone. Each sector carries its line number for later messages.
        for (std::uint64_t s = block * per_block; s < std::min((block + 1) * per_block, total_sectors); ++s)
            read.push_back({s, number});
    }
    sort_unique(read);
    sectors = std::move(read);
    return true;
}

// Lists a block as soon as one of its sectors is bad, so the list is coarser than the drive's
// sectors: at 2 sectors a block, bad sector 5 is written as block 2, which read_badblocks turns
// into sectors 4 and 5.
std::string write_badblocks(const std::vector<bool>& bad, int block_size) {
    const std::size_t per_block = static_cast<std::size_t>(block_size / LOGICAL_SECTOR_BYTES);
    std::string text;
    for (std::size_t first = 0; first < bad.size(); first += per_block) {
        const std::size_t end = std::min(first + per_block, bad.size());
        // find returning the end of the block means that no sector in it is bad.
        if (std::find(bad.begin() + static_cast<long>(first), bad.begin() + static_cast<long>(end), true) ==
            bad.begin() + static_cast<long>(end))
            continue;
        text += std::to_string(first / per_block) + "\n";
    }
    return text;
}

// The first line with content must be the current position; each one after it is a range. All
// ranges are checked for form and order, but only those marked '-' yield sectors. `sectors` is
// replaced only once the whole text has passed.
bool read_mapfile(const std::string& text, std::uint64_t total_sectors, std::vector<ListedSector>& sectors,
                  std::string& error) {
    const std::uint64_t drive_bytes = total_sectors * LOGICAL_SECTOR_BYTES;
    std::vector<ListedSector> read;
    bool position_seen = false;
    bool range_seen = false;
    std::uint64_t previous_end = 0;
    int number = 0;
    for (std::string_view line : lines_of(text)) {
        ++number;
        const std::vector<std::string_view> words = words_of(without_comment(line));
        if (words.empty()) continue;
        std::uint64_t pos = 0;
        // The position, status and optional pass are checked for form and then dropped, which
        // mainly serves to refuse a text that is no mapfile.
        if (!position_seen) {
            std::uint64_t pass = 0;
            if (words.size() < 2 || words.size() > 3 || !mapfile_number(words[0], pos) || words[1].size() != 1 ||
                std::string_view("?*/-FG+").find(words[1][0]) == std::string_view::npos ||
                (words.size() == 3 && !decimal(words[2], pass))) {
                error =
                    at_line(number, "expected the current-position line (pos status [pass]), found " + quoted(line));
                return false;
            }
            position_seen = true;
            continue;
        }
        std::uint64_t size = 0;
        if (words.size() != 3 || !mapfile_number(words[0], pos) || !mapfile_number(words[1], size) ||
            words[2].size() != 1 || std::string_view("?*/-+").find(words[2][0]) == std::string_view::npos) {
            error = at_line(number, "expected a range (pos size status, status one of ?*/-+), found " + quoted(line));
            return false;
        }
        // Checked before `pos + size` is formed, since the unsigned sum would wrap to a small
        // number and pass the tests below.
        if (size > UINT64_MAX - pos) {
            error = at_line(number, "the range runs past the largest position");
            return false;
        }
        // Each range must start where the one before ended, leaving neither gap nor overlap: after
        // position 0 with size 0x400 comes 0x400. The first range may start anywhere.
        if (range_seen && pos != previous_end) {
            error = at_line(number, "the range at " + hex(pos) + " does not follow the one before, which ends at " +
                                        hex(previous_end));
            return false;
        }
        range_seen = true;
        previous_end = pos + size;
        // An empty range must stop here, for the loop below takes `pos + size - 1`, which wraps at
        // position 0. Ranges with another status leave here too, so they may run past the end of
        // the drive.
        if (words[2][0] != '-' || size == 0) continue;
        if (pos + size > drive_bytes) {
            error = at_line(number, "the bad range " + hex(pos) + " to " + hex(pos + size) +
                                        " lies outside the drive (" + hex(drive_bytes) + " bytes)");
            return false;
        }
        // A sector touched only in part counts as bad. With 512-byte sectors, position 0x300 and
        // size 0x200 cover bytes 768 to 1279 and give sectors 1 and 2.
        for (std::uint64_t s = pos / LOGICAL_SECTOR_BYTES; s <= (pos + size - 1) / LOGICAL_SECTOR_BYTES; ++s)
            read.push_back({s, number});
    }
    // Reached with an empty text or one of comments alone.
    if (!position_seen) {
        error = "the mapfile has no current-position line (is it a ddrescue mapfile?)";
        return false;
    }
    // Two bad ranges that meet inside a sector both name it, so duplicates occur even though
    // ranges cannot overlap.
    sort_unique(read);
    sectors = std::move(read);
    return true;
}

std::string write_mapfile(const std::vector<char>& status, const std::string& command_line,
                          const std::string& start_time, const std::string& note) {
    // Bad sectors do not keep the map from being finished; only one still marked '?' does.
    const bool finished = std::find(status.begin(), status.end(), '?') == status.end();
    std::string text = "# Mapfile. Created by cv4900-sim\n";
    text += "# Command line: " + command_line + "\n";
    text += "# Start time:   " + start_time + "\n";
    if (!note.empty()) text += "# Note: " + note + "\n";
    text += "# current_pos  current_status  current_pass\n";
    text += finished ? "0x00000000     +               1\n" : "0x00000000     ?               1\n";
    text += "#      pos        size  status\n";
    char line[64];
    // Joins each run of equal statuses into one range, and the next starts where it ends, as
    // read_mapfile demands. With 512-byte sectors, "++-?" gives 0 size 0x400 '+', 0x400 size 0x200
    // '-' and 0x600 size 0x200 '?'.
    for (std::size_t first = 0; first < status.size();) {
        std::size_t end = first;
        while (end < status.size() && status[end] == status[first]) ++end;
        std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(first) * LOGICAL_SECTOR_BYTES,
                      static_cast<unsigned long long>(end - first) * LOGICAL_SECTOR_BYTES, status[first]);
        text += line;
        first = end;
    }
    return text;
}

}  // namespace cv4900_sim
