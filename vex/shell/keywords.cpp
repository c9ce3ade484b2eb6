// SPDX-License-Identifier: MIT
// The keyword table of the command language and its lookup.
#include <cstring>

#include "vex/controller/controller.h"
#include "vex/shell/settings.h"

// Sorted by byte value, so "." (0x2E) sorts before the letters. Row 0 ("a")
// only anchors the bisection: finding it counts as not found.
const KeywordEntry keyword_table[KEYWORD_COUNT] = {
    {"a", CommandId::Unknown, NO_EXTRA},
    {"b", CommandId::BlockCount, NO_EXTRA},
    {"bad.tracks", CommandId::BadTracks, NO_EXTRA},
    {"blocks", CommandId::BlockCount, NO_EXTRA},
    {"bt", CommandId::BadTracks, NO_EXTRA},
    {"btlist", CommandId::BadTrackList, NO_EXTRA},
    {"btoff", CommandId::BadTrackSkipOff, NO_EXTRA},
    {"bton", CommandId::BadTrackSkipOn, NO_EXTRA},
    {"buf", CommandId::SwitchBuffer, NO_EXTRA},
    {"c", CommandId::Cylinder, NO_EXTRA},
    {"chip", CommandId::Chip, NO_EXTRA},
    {"cmp", CommandId::Compare, NO_EXTRA},
    {"commands", CommandId::Commands, NO_EXTRA},
    {"compare", CommandId::Compare, NO_EXTRA},
    {"copy", CommandId::Copy, NO_EXTRA},
    {"correct", CommandId::Correct, at::opcode::CORRECT},
    {"crc", CommandId::CrcMode, NO_EXTRA},
    {"cvt", CommandId::Convert, NO_EXTRA},
    {"cyl", CommandId::Cylinders, NO_EXTRA},
    {"d", CommandId::Drive, NO_EXTRA},
    {"data", CommandId::Data, NO_EXTRA},
    {"delay", CommandId::Delay, NO_EXTRA},
    {"diag", CommandId::Diagnostic, at::opcode::DIAGNOSTIC},
    {"disable.retries", CommandId::DisableRetries, NO_EXTRA},
    {"dr", CommandId::DisableRetries, NO_EXTRA},
    {"drive", CommandId::Drive, NO_EXTRA},
    {"du", CommandId::Dump, NO_EXTRA},
    {"dump", CommandId::Dump, NO_EXTRA},
    {"dur", CommandId::DumpRead, NO_EXTRA},
    {"duw", CommandId::DumpWrite, NO_EXTRA},
    {"ecc", CommandId::EccMode, NO_EXTRA},
    {"ecclen", CommandId::BurstLength, NO_EXTRA},
    {"er", CommandId::EnableRetries, NO_EXTRA},
    {"es", CommandId::ErrorSummary, NO_EXTRA},
    {"exec", CommandId::Exec, NO_EXTRA},
    {"execute", CommandId::Exec, NO_EXTRA},
    {"fbt", CommandId::FormatBadTrack, at::opcode::FORMAT_TRACK},
    {"fd", CommandId::FormatDrive, NO_EXTRA},
    {"fill", CommandId::FillValue, NO_EXTRA},
    {"format.bad.track", CommandId::FormatBadTrack, at::opcode::FORMAT_TRACK},
    {"format.drive", CommandId::FormatDrive, NO_EXTRA},
    {"format.track", CommandId::FormatTrack, at::opcode::FORMAT_TRACK},
    {"ft", CommandId::FormatTrack, at::opcode::FORMAT_TRACK},
    {"go", CommandId::GoOnError, NO_EXTRA},
    {"gs", CommandId::GapSize, NO_EXTRA},
    {"h", CommandId::Head, NO_EXTRA},
    {"heads", CommandId::Heads, NO_EXTRA},
    {"help", CommandId::Help, NO_EXTRA},
    {"i", CommandId::Interleave, NO_EXTRA},
    {"ib", CommandId::InputByte, NO_EXTRA},
    {"idc", CommandId::InitializeDrive, at::opcode::INITIALIZE_DRIVE},
    {"idoff", CommandId::IdLoggingOff, NO_EXTRA},
    {"idon", CommandId::IdLoggingOn, NO_EXTRA},
    {"interleave", CommandId::Interleave, NO_EXTRA},
    {"list", CommandId::List, NO_EXTRA},
    {"logall", CommandId::Logging, log_level::ALL},
    {"logerr", CommandId::Logging, log_level::ERRORS},
    {"lognorm", CommandId::Logging, log_level::NORMAL},
    {"logoff", CommandId::Logging, NO_EXTRA},
    {"ltt", CommandId::PassLoop, NO_EXTRA},
    {"o", CommandId::Offset, NO_EXTRA},
    {"ob", CommandId::OutputByte, NO_EXTRA},
    {"offset", CommandId::Offset, NO_EXTRA},
    {"pat", CommandId::Pattern, NO_EXTRA},
    {"pattern", CommandId::Pattern, NO_EXTRA},
    {"precomp", CommandId::PrecompCylinder, NO_EXTRA},
    {"quit", CommandId::Quit, NO_EXTRA},
    {"r", CommandId::Read, at::opcode::READ},
    {"ra", CommandId::ReadAll, NO_EXTRA},
    {"read", CommandId::Read, at::opcode::READ},
    {"read.long", CommandId::ReadLong, at::opcode::READ_LONG},
    {"read.verify", CommandId::ReadVerify, at::opcode::READ_VERIFY},
    {"recal", CommandId::Recalibrate, at::opcode::RECALIBRATE},
    {"recalibrate", CommandId::Recalibrate, at::opcode::RECALIBRATE},
    {"rep", CommandId::Repeat, NO_EXTRA},
    {"repeat", CommandId::Repeat, NO_EXTRA},
    {"reset", CommandId::Reset, NO_EXTRA},
    {"retcnt", CommandId::RetryTimer, NO_EXTRA},
    {"rl", CommandId::ReadLong, at::opcode::READ_LONG},
    {"rt", CommandId::WriteReadTest, NO_EXTRA},
    {"rtf", CommandId::RegisterDump, NO_EXTRA},
    {"rv", CommandId::ReadVerify, at::opcode::READ_VERIFY},
    {"rva", CommandId::ReadVerifyScan, NO_EXTRA},
    {"s", CommandId::Sector, NO_EXTRA},
    {"sectors", CommandId::SectorsPerTrack, NO_EXTRA},
    {"seed", CommandId::Seed, NO_EXTRA},
    {"seek", CommandId::Seek, at::opcode::SEEK},
    {"ses", CommandId::StatisticsReport, NO_EXTRA},
    {"size", CommandId::SectorSize, NO_EXTRA},
    {"sk", CommandId::Seek, at::opcode::SEEK},
    {"sr", CommandId::StatusRegister, NO_EXTRA},
    {"sra", CommandId::StatisticalRead, NO_EXTRA},
    {"sret", CommandId::Sret, NO_EXTRA},
    {"srv", CommandId::StatisticalReadVerify, NO_EXTRA},
    {"st", CommandId::SeekTest, NO_EXTRA},
    {"step", CommandId::StepRate, NO_EXTRA},
    {"stime", CommandId::Stime, NO_EXTRA},
    {"stop", CommandId::StopOnError, NO_EXTRA},
    {"t0", CommandId::Recalibrate, at::opcode::RECALIBRATE},
    {"ta", CommandId::TestAll, NO_EXTRA},
    {"tecc", CommandId::EccTest, NO_EXTRA},
    {"test", CommandId::TestCylinders, NO_EXTRA},
    {"title", CommandId::Title, NO_EXTRA},
    {"tpc", CommandId::PrecompProbe, NO_EXTRA},
    {"v", CommandId::Data, NO_EXTRA},
    {"w", CommandId::Write, at::opcode::WRITE},
    {"wa", CommandId::WriteAll, NO_EXTRA},
    {"wl", CommandId::WriteLong, at::opcode::WRITE_LONG},
    {"write", CommandId::Write, at::opcode::WRITE},
    {"write.long", CommandId::WriteLong, at::opcode::WRITE_LONG},
    {"zero", CommandId::ZeroCounters, NO_EXTRA},
};

// Bisects keyword_table by byte order, so each row must stay in its sorted place: a row out of
// order can be missed, and can hide its neighbours too. A match takes the whole word, which is why
// short forms such as "du" and "dump" have rows of their own. Case counts as well; execute_line
// lowers the line through normalise before a keyword is cut from it. `text` must be a terminated
// string, since strcmp reads up to the NUL.
int find_keyword(const char* text) {
    // While the loop runs, a row that matches can lie only within low..high, both ends included.
    // Row 0 is part of the range, so the word "a" is found there and gives the same 0 as a miss.
    int low = 0;
    // With 111 rows the last index is 110. KEYWORD_COUNT must equal the number of rows written: a
    // larger count would leave trailing rows with a null `text`, which strcmp must not be given.
    int high = KEYWORD_COUNT - 1;
    // Equality has to stay in the test, because a range of one row still needs its comparison.
    // Each pass drops at least the middle row, so the loop ends; 111 rows take at most 7 passes.
    while (high >= low) {
        // Rounds down, and stays within low..high. For "dump" the first probe is row 55, "logall";
        // the word sorts before it, high becomes 54, and the second probe, row 27, is the match.
        const int middle = low + (high - low) / 2;
        // strcmp compares as unsigned bytes.
        const int order = std::strcmp(text, keyword_table[middle].text);
        // Just the sign of the result may be tested, as strcmp promises no particular size. A word
        // that is the beginning of another sorts first, so "read" stands before "read.long".
        if (order < 0) {
            // A word below "a", such as "1", ends by comparing with row 0 and takes high to -1.
            // The indices must therefore be signed: an unsigned high would wrap and the loop would
            // go on outside the table.
            high = middle - 1;
        } else if (order == 0) {
            return middle;
        } else {
            // Stepping past the middle row is what guarantees progress; with low = middle a range
            // of one or two rows would repeat forever. A word above "zero" takes low to 111, one
            // past high, and the loop ends without reading that row.
            low = middle + 1;
        }
    }
    return 0;
}
