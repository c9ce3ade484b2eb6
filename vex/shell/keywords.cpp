// The keyword table of the command language and its lookup.
#include <cstring>

#include "vex/shell/settings.h"

namespace {
// Rows that carry neither a controller opcode nor a report level.
constexpr std::uint16_t NO_EXTRA = 0xFFFF;
}  // namespace

// Sorted by byte value, so "." (0x2E) sorts before the letters. Row 0 ("a")
// only anchors the bisection: finding it counts as not found.
const KeywordEntry keyword_table[KEYWORD_COUNT] = {
    {"a", 0, NO_EXTRA},
    {"b", 1, NO_EXTRA},
    {"bad.tracks", 77, NO_EXTRA},
    {"blocks", 1, NO_EXTRA},
    {"bt", 77, NO_EXTRA},
    {"btlist", 80, NO_EXTRA},
    {"btoff", 79, NO_EXTRA},
    {"bton", 78, NO_EXTRA},
    {"buf", 27, NO_EXTRA},
    {"c", 41, NO_EXTRA},
    {"chip", 61, NO_EXTRA},
    {"cmp", 28, NO_EXTRA},
    {"commands", 50, NO_EXTRA},
    {"compare", 28, NO_EXTRA},
    {"copy", 89, NO_EXTRA},
    {"correct", 63, 0x08},
    {"crc", 45, NO_EXTRA},
    {"cvt", 31, NO_EXTRA},
    {"cyl", 2, NO_EXTRA},
    {"d", 3, NO_EXTRA},
    {"data", 30, NO_EXTRA},
    {"delay", 57, NO_EXTRA},
    {"diag", 70, 0x90},
    {"disable.retries", 4, NO_EXTRA},
    {"dr", 4, NO_EXTRA},
    {"drive", 3, NO_EXTRA},
    {"du", 24, NO_EXTRA},
    {"dump", 24, NO_EXTRA},
    {"dur", 87, NO_EXTRA},
    {"duw", 88, NO_EXTRA},
    {"ecc", 44, NO_EXTRA},
    {"ecclen", 62, NO_EXTRA},
    {"er", 55, NO_EXTRA},
    {"es", 73, NO_EXTRA},
    {"exec", 5, NO_EXTRA},
    {"execute", 5, NO_EXTRA},
    {"fbt", 85, 0x50},
    {"fd", 47, NO_EXTRA},
    {"fill", 81, NO_EXTRA},
    {"format.bad.track", 85, 0x50},
    {"format.drive", 47, NO_EXTRA},
    {"format.track", 18, 0x50},
    {"ft", 18, 0x50},
    {"go", 66, NO_EXTRA},
    {"gs", 74, NO_EXTRA},
    {"h", 40, NO_EXTRA},
    {"heads", 6, NO_EXTRA},
    {"help", 49, NO_EXTRA},
    {"i", 7, NO_EXTRA},
    {"ib", 21, NO_EXTRA},
    {"idc", 67, 0x91},
    {"idoff", 91, NO_EXTRA},
    {"idon", 90, NO_EXTRA},
    {"interleave", 7, NO_EXTRA},
    {"list", 23, NO_EXTRA},
    {"logall", 8, 2},
    {"logerr", 8, 4},
    {"lognorm", 8, 1},
    {"logoff", 8, NO_EXTRA},
    {"ltt", 56, NO_EXTRA},
    {"o", 29, NO_EXTRA},
    {"ob", 20, NO_EXTRA},
    {"offset", 29, NO_EXTRA},
    {"pat", 22, NO_EXTRA},
    {"pattern", 22, NO_EXTRA},
    {"precomp", 9, NO_EXTRA},
    {"quit", 10, NO_EXTRA},
    {"r", 11, 0x20},
    {"ra", 33, NO_EXTRA},
    {"read", 11, 0x20},
    {"read.long", 12, 0x22},
    {"read.verify", 68, 0x40},
    {"recal", 13, 0x10},
    {"recalibrate", 13, 0x10},
    {"rep", 25, NO_EXTRA},
    {"repeat", 25, NO_EXTRA},
    {"reset", 72, NO_EXTRA},
    {"retcnt", 37, NO_EXTRA},
    {"rl", 12, 0x22},
    {"rt", 38, NO_EXTRA},
    {"rtf", 48, NO_EXTRA},
    {"rv", 68, 0x40},
    {"rva", 86, NO_EXTRA},
    {"s", 39, NO_EXTRA},
    {"sectors", 46, NO_EXTRA},
    {"seed", 54, NO_EXTRA},
    {"seek", 14, 0x70},
    {"ses", 83, NO_EXTRA},
    {"size", 26, NO_EXTRA},
    {"sk", 14, 0x70},
    {"sr", 19, NO_EXTRA},
    {"sra", 76, NO_EXTRA},
    {"sret", 75, NO_EXTRA},
    {"srv", 84, NO_EXTRA},
    {"st", 35, NO_EXTRA},
    {"step", 15, NO_EXTRA},
    {"stime", 82, NO_EXTRA},
    {"stop", 65, NO_EXTRA},
    {"t0", 13, 0x10},
    {"ta", 32, NO_EXTRA},
    {"tecc", 52, NO_EXTRA},
    {"test", 51, NO_EXTRA},
    {"title", 59, NO_EXTRA},
    {"tpc", 53, NO_EXTRA},
    {"v", 30, NO_EXTRA},
    {"w", 16, 0x30},
    {"wa", 34, NO_EXTRA},
    {"wl", 17, 0x32},
    {"write", 16, 0x30},
    {"write.long", 17, 0x32},
    {"zero", 36, NO_EXTRA},
};

int find_keyword(const char* text) {
    int low = 0;
    int high = KEYWORD_COUNT - 1;
    while (high >= low) {
        const int middle = low + (high - low) / 2;
        // strcmp compares as unsigned bytes.
        const int order = std::strcmp(text, keyword_table[middle].text);
        if (order < 0) {
            high = middle - 1;
        } else if (order == 0) {
            return middle;
        } else {
            low = middle + 1;
        }
    }
    return 0;
}
