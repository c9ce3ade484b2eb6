// SPDX-License-Identifier: MIT
// The drive's geometry as text, and the BIOS numbering of its sectors.
#include <cerrno>
#include <cstdlib>

#include "rescue/rescue.h"

namespace rescue {

// Turns a geometry into text and back, takes one from the words a drive answers with, and maps a
// linear sector number to cylinder, head and sector. parse_geometry and identify_drive accept only
// values of at least 1, which chs_of needs because it divides by heads and sectors. Both leave the
// caller's geometry untouched when they fail.
std::string geometry_text(const Geometry& geometry) {
    return std::to_string(geometry.cylinders) + "," + std::to_string(geometry.heads) + "," +
           std::to_string(geometry.sectors);
}

namespace {

// One decimal number from `p` up to `stop` (or the end), within [low, high].
bool read_number(const char*& p, char stop, long low, long high, int& value) {
    // strtol would skip spaces and accept a sign, so the first character must be a digit.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (errno != 0 || v < low || v > high) return false;
    if (*end != stop) return false;
    value = static_cast<int>(v);
    // Steps over a comma but stays on the terminating zero, so the next number starts right after
    // the separator.
    p = stop == '\0' ? end : end + 1;
    return true;
}

}  // namespace

bool parse_geometry(const std::string& text, Geometry& geometry, std::string& error) {
    const char* p = text.c_str();
    Geometry g;
    if (read_number(p, ',', 1, 65535, g.cylinders) && read_number(p, ',', 1, 16, g.heads) &&
        read_number(p, '\0', 1, 255, g.sectors)) {
        geometry = g;
        return true;
    }
    error = "the geometry must be CYLINDERS,HEADS,SECTORS (1-65535, 1-16, 1-255), not \"" + text + "\"";
    return false;
}

// Sectors count from 1, heads and cylinders from 0. With 4 heads and 17 sectors, lba 100 is on
// track 5 at offset 15: cylinder 1, head 1, sector 16.
Chs chs_of(const Geometry& geometry, std::uint64_t lba) {
    const auto sectors = static_cast<std::uint64_t>(geometry.sectors);
    const auto heads = static_cast<std::uint64_t>(geometry.heads);
    Chs chs;
    chs.sector = static_cast<int>(lba % sectors) + 1;
    chs.head = static_cast<int>((lba / sectors) % heads);
    chs.cylinder = static_cast<int>(lba / sectors / heads);
    return chs;
}

}  // namespace rescue

namespace rescue {

namespace {

constexpr int CYLINDERS_WORD = 1;
constexpr int HEADS_WORD = 3;
constexpr int SECTORS_WORD = 6;
constexpr int CONFIG_WORDS = 10;  // the board's block ends here; identify data goes on
constexpr int BLOCK_WORDS = 256;
constexpr int CAPABILITIES_WORD = 49;
constexpr std::uint16_t LBA_SUPPORTED = 0x0200;
constexpr int LBA_SECTORS_WORD = 60;  // and 61, low word first

}  // namespace

bool identify_drive(const std::uint16_t* words, DriveIdentity& identity) {
    DriveIdentity found;
    found.geometry = Geometry{words[CYLINDERS_WORD], words[HEADS_WORD], words[SECTORS_WORD]};
    const Geometry& g = found.geometry;
    if (g.cylinders < 1 || g.heads < 1 || g.heads > 16 || g.sectors < 1 || g.sectors > 255) return false;
    bool more = false;
    // One nonzero word past the board's own block is enough to tell identify data from a
    // configuration block.
    for (int i = CONFIG_WORDS; i < BLOCK_WORDS; ++i) more = more || words[i] != 0;
    found.source = more ? "identify data" : "configuration block";
    // The LBA words are read only for identify data that claims LBA. Words 0x2000 and 0x0001 give
    // 0x12000, or 73728 sectors.
    if (more && (words[CAPABILITIES_WORD] & LBA_SUPPORTED))
        found.lba_sectors = words[LBA_SECTORS_WORD] | (static_cast<std::uint64_t>(words[LBA_SECTORS_WORD + 1]) << 16);
    identity = found;
    return true;
}

}  // namespace rescue
