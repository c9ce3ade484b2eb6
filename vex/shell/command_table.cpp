// SPDX-License-Identifier: MIT
// The command table, each command of the language described once, and the
// keyword table made from it: every keyword in byte order, looked up by
// bisection.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "vex/procedures/counters.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

namespace {

// A command that takes nothing from its call.
template <auto operation>
void run(const CommandCall& /*call*/) {
    // The operation is a template argument, so each use in the table becomes a function of its own
    // with the CommandHandler signature. That lets a function without parameters, such as
    // test_all, sit in a row without a hand-written wrapper.
    operation();
}

// This is the handler of row 0. A failed lookup yields that row, so dispatch calls this like any
// other handler and needs no test for unknown words. The word printed is the one typed, taken from
// the call, and not the "a" of the row.
void unrecognized(const CommandCall& call) { print_both("Un-recognized Keyword: %s\n", call.keyword); }

// The values a show-or-set command accepts.
template <std::int32_t low, std::int32_t high>
bool between(std::int32_t n) {
    // Both ends are accepted: between<1, 255> takes 1 and 255 and refuses 0 and 256. The limits
    // are template arguments because a row holds a plain function pointer, which has no room for
    // bounds.
    return n >= low && n <= high;
}
// The accepted sizes are separate values, not a range: 512 passes, while 513 and 768 are refused.
bool is_sector_size(std::int32_t n) { return n == 128 || n == 256 || n == 512 || n == 1024; }
// Only the two lengths themselves pass; the values between them, 6 to 10, are refused.
bool is_burst_length(std::int32_t n) { return n == 5 || n == 11; }

// This row is kept out of COMMANDS because it must land in row 0 of the keyword table. Its text
// has to sort before every real keyword, so "a" cannot become a command. An operator who types "a"
// matches this row and gets the same message as for any unknown word.
constexpr Command UNRECOGNIZED = {.keywords = {"a"}, .handler = unrecognized};

// The order of the rows is free, since the keyword table is sorted afterwards. Keywords of one row
// share everything in it, and handlers read their opcode, field and limits back through
// call.command. Rows may share an opcode and differ by handler: ft and fbt both carry
// FORMAT_TRACK, but their handlers set a different format flag. A row that names no limit accepts
// any value, and one that names no extra, such as logoff, carries NO_EXTRA. A new keyword also
// needs KEYWORD_COUNT raised by one.
constexpr Command COMMANDS[] = {
    // Show-or-set commands.
    {.keywords = {"b", "blocks"},
     .handler = blocks_command,
     .field = &Settings::block_count,
     .accepts = between<1, 255>,
     .refusal = "Illegal Block Count Specified\n",
     .refusal_channel = Channel::ConsoleAndLog,
     .format = "Blocks: %2d\n"},
    {.keywords = {"cyl"}, .handler = show_or_set, .field = &Settings::cylinders, .format = "Cylinders/Drive: %3d\n"},
    {.keywords = {"d", "drive"},
     .handler = show_or_set,
     .field = &Settings::drive,
     .accepts = between<0, 3>,
     .format = "Drive: %2d\n"},
    {.keywords = {"heads"},
     .handler = show_or_set,
     .field = &Settings::heads,
     .accepts = between<1, 16>,
     .format = "Heads/Drive: %2d\n"},
    {.keywords = {"sectors"},
     .handler = show_or_set,
     .field = &Settings::sectors_per_track,
     .format = "Sectors/Track: %2d\n"},
    {.keywords = {"precomp"},
     .handler = show_or_set,
     .field = &Settings::precomp_cylinder,
     .format = "Precompensation Starts at: %3d\n"},
    {.keywords = {"i", "interleave"},
     .handler = show_or_set,
     .field = &Settings::interleave,
     .accepts = between<0, 31>,
     .refusal = "Illegal Interleave Factor\n",
     .format = "Interleave: %2d\n"},
    {.keywords = {"step"},
     .handler = show_or_set,
     .field = &Settings::step_rate,
     .accepts = between<0, 15>,
     .refusal = "Illegal Step Rate Option\n",
     .format = "Step Rate Option: %2d\n"},
    {.keywords = {"size"},
     .handler = show_or_set,
     .field = &Settings::sector_size,
     .accepts = is_sector_size,
     .format = "Sector Size: %3d\n"},
    {.keywords = {"ecclen"},
     .handler = show_or_set,
     .field = &Settings::burst_length,
     .accepts = is_burst_length,
     .refusal = "Illegal Burst Error Length Specified\n",
     .format = "Burst Error Length is: %3d\n"},
    {.keywords = {"test"},
     .handler = show_or_set,
     .field = &Settings::test_cylinders,
     .format = "Test Last %2d Cylinders\n"},
    {.keywords = {"seed"}, .handler = show_or_set, .field = &Settings::seed, .format = "Seed: %3d\n"},
    {.keywords = {"c"},
     .handler = show_or_set,
     .field = &Settings::cylinder,
     .reading = Reading::Number,
     .format = "Cylinder: %3d\n"},
    {.keywords = {"h"},
     .handler = show_or_set,
     .field = &Settings::head,
     .reading = Reading::Number,
     .format = "Head: %2d\n"},
    {.keywords = {"s"},
     .handler = show_or_set,
     .field = &Settings::sector,
     .reading = Reading::Number,
     .format = "Sector: %2d\n"},
    {.keywords = {"gs"},
     .handler = show_or_set,
     .field = &Settings::gap_size,
     .reading = Reading::Number,
     .format = "Gap Size Value is %2d\n"},
    {.keywords = {"fill"},
     .handler = show_or_set,
     .field = &Settings::fill_value,
     .reading = Reading::Number,
     .format = "Fill Value is %02x\n"},
    {.keywords = {"sret"},
     .handler = show_or_set,
     .field = &Settings::sret,
     .reading = Reading::Number,
     .format = "SRET: %3ld\n"},
    {.keywords = {"stime"},
     .handler = show_or_set,
     .field = &Settings::stime,
     .reading = Reading::Number,
     .format = "Maximum STIME in seconds %3ld\n"},
    {.keywords = {"delay"},
     .handler = show_or_set,
     .field = &Settings::delay,
     .reading = Reading::Number,
     .format = "Delay Timer Value is: %5ld\n"},

    // Switches.
    {.keywords = {"disable.retries", "dr"},
     .handler = set_switch,
     .field = &Settings::retries_disabled,
     .switch_value = 1},
    {.keywords = {"er"}, .handler = set_switch, .field = &Settings::retries_disabled, .switch_value = 0},
    {.keywords = {"ecc"}, .handler = set_switch, .field = &Settings::ecc_mode, .switch_value = check_mode::ECC},
    {.keywords = {"crc"}, .handler = set_switch, .field = &Settings::ecc_mode, .switch_value = check_mode::CRC},
    {.keywords = {"stop"}, .handler = set_switch, .field = &Settings::stop_on_error, .switch_value = 1},
    {.keywords = {"go"}, .handler = set_switch, .field = &Settings::stop_on_error, .switch_value = 0},
    {.keywords = {"bton"},
     .handler = set_switch,
     .field = &Settings::bad_track_skipping,
     .switch_value = 1,
     .switch_message = "Bad Track Skipping Enabled\n"},
    {.keywords = {"btoff"},
     .handler = set_switch,
     .field = &Settings::bad_track_skipping,
     .switch_value = 0,
     .switch_message = "Bad Track Skipping Disabled\n"},
    {.keywords = {"idon"}, .handler = set_switch, .field = &Settings::id_logging, .switch_value = 1},
    {.keywords = {"idoff"}, .handler = set_switch, .field = &Settings::id_logging, .switch_value = 0},

    // Controller commands through the command engine, with their opcodes.
    {.keywords = {"r", "read"}, .handler = engine_command, .extra = at::opcode::READ},
    {.keywords = {"read.long", "rl"}, .handler = engine_command, .extra = at::opcode::READ_LONG},
    {.keywords = {"read.verify", "rv"}, .handler = engine_command, .extra = at::opcode::READ_VERIFY},
    {.keywords = {"w", "write"}, .handler = engine_command, .extra = at::opcode::WRITE},
    {.keywords = {"wl", "write.long"}, .handler = engine_command, .extra = at::opcode::WRITE_LONG},
    {.keywords = {"correct"}, .handler = engine_command, .extra = at::opcode::CORRECT},
    {.keywords = {"idc"}, .handler = engine_command, .extra = at::opcode::INITIALIZE_DRIVE},
    {.keywords = {"diag"}, .handler = engine_command, .extra = at::opcode::DIAGNOSTIC},
    {.keywords = {"recal", "recalibrate", "t0"}, .handler = recalibrate_command, .extra = at::opcode::RECALIBRATE},
    {.keywords = {"seek", "sk"}, .handler = seek_command, .extra = at::opcode::SEEK},
    {.keywords = {"format.track", "ft"}, .handler = format_track_command, .extra = at::opcode::FORMAT_TRACK},
    {.keywords = {"fbt", "format.bad.track"}, .handler = format_bad_track_command, .extra = at::opcode::FORMAT_TRACK},

    // Registers read or written directly.
    {.keywords = {"sr"}, .handler = run<status_register_command>},
    {.keywords = {"ob"}, .handler = output_byte_command},
    {.keywords = {"ib"}, .handler = run<input_byte_command>},

    // Other settings commands.
    {.keywords = {"cvt"}, .handler = convert_command},
    {.keywords = {"chip"}, .handler = chip_command},
    {.keywords = {"retcnt"}, .handler = retry_timer_command},
    {.keywords = {"title"}, .handler = title_command},
    {.keywords = {"bad.tracks", "bt"}, .handler = bad_tracks_command},

    // Command sources, and the report level with the log file.
    {.keywords = {"exec", "execute"}, .handler = exec_command},
    {.keywords = {"rep", "repeat"}, .handler = repeat_command},
    {.keywords = {"quit"}, .handler = run<quit_command>},
    {.keywords = {"lognorm"}, .handler = logging_command, .extra = log_level::NORMAL},
    {.keywords = {"logall"}, .handler = logging_command, .extra = log_level::ALL},
    {.keywords = {"logerr"}, .handler = logging_command, .extra = log_level::ERRORS},
    {.keywords = {"logoff"}, .handler = logging_command},

    // The settings report, the buffers, help.
    {.keywords = {"list"}, .handler = run<print_settings_report>},
    {.keywords = {"pat", "pattern"}, .handler = pattern_command},
    {.keywords = {"du", "dump"}, .handler = dump_command},
    {.keywords = {"dur"}, .handler = run<dump_read_command>},
    {.keywords = {"duw"}, .handler = run<dump_write_command>},
    {.keywords = {"buf"}, .handler = run<switch_buffer_command>},
    {.keywords = {"cmp", "compare"}, .handler = run<compare_command>},
    {.keywords = {"copy"}, .handler = run<copy_command>},
    {.keywords = {"o", "offset"}, .handler = offset_command},
    {.keywords = {"data", "v"}, .handler = data_command},
    {.keywords = {"help"}, .handler = help_command},
    {.keywords = {"commands"}, .handler = run<commands_command>},

    // Operations of the controller layer and the test procedures.
    {.keywords = {"rtf"}, .handler = run<dump_registers>},
    {.keywords = {"reset"}, .handler = run<reset_controller>},
    {.keywords = {"st"}, .handler = run<seek_test>},
    {.keywords = {"ra"}, .handler = run<read_all_scan>},
    {.keywords = {"wa"}, .handler = run<write_all_scan>},
    {.keywords = {"fd", "format.drive"}, .handler = run<format_drive>},
    {.keywords = {"btlist"}, .handler = run<list_bad_tracks>},
    {.keywords = {"tecc"}, .handler = run<ecc_test>},
    {.keywords = {"zero"}, .handler = run<reset_counters>},
    {.keywords = {"es"}, .handler = run<print_run_summary>},
    {.keywords = {"ta"}, .handler = run<test_all>},
    {.keywords = {"rt"}, .handler = run<write_read_test>},
    {.keywords = {"sra"}, .handler = [](const CommandCall&) { statistical_scan(ScanKind::Read); }},
    {.keywords = {"srv"}, .handler = [](const CommandCall&) { statistical_scan(ScanKind::ReadVerify); }},
    {.keywords = {"ses"}, .handler = run<print_statistics_report>},
    {.keywords = {"tpc"}, .handler = run<precomp_probe>},
    {.keywords = {"ltt"}, .handler = run<pass_loop>},
    {.keywords = {"rva"}, .handler = run<read_verify_scan>},
};

// The sort and the order check below both use this comparison, and it must agree with the strcmp
// in find_keyword, or the bisection would turn the wrong way. A word sorts before its own
// extensions: "read" comes before "read.long", and that before "read.verify".
constexpr bool sorts_before(const KeywordEntry& a, const KeywordEntry& b) {
    // Byte order: string_view compares its characters as unsigned bytes.
    return std::string_view(a.text) < std::string_view(b.text);
}

// The keywords of every command, sorted, after row 0.
constexpr std::array<KeywordEntry, KEYWORD_COUNT> make_keyword_table() {
    // The rows start out with null texts, and each must be filled before the sort, which reads
    // every text after row 0.
    std::array<KeywordEntry, KEYWORD_COUNT> table = {};
    table[0] = {UNRECOGNIZED.keywords[0], &UNRECOGNIZED};
    // Row 0 is taken, so the real keywords are filled in from row 1.
    std::size_t row = 1;
    // The loop variable has to be a reference: its address is stored in the table, and the address
    // of a copy would dangle once the loop moved on.
    for (const Command& command : COMMANDS) {
        for (const char* keyword : command.keywords) {
            // A command with fewer than three keywords leaves null places: {"b", "blocks"} gives
            // two rows and one skip. A null let through would reach string_view, which cannot be
            // built from one.
            if (keyword == nullptr) continue;
            // One keyword too many stops the build here.
            table.at(row++) = {keyword, &command};
        }
    }
    // A throw reached during constant evaluation is a compile error, so a count that is too large
    // stops the build as well. KEYWORD_COUNT is therefore exactly the number of keywords plus one
    // for row 0.
    if (row != table.size()) throw "a keyword short of KEYWORD_COUNT";
    // Row 0 stays out of the sort, so the unrecognized row keeps its place whatever its text; the
    // assertion below then checks that its text does sort first.
    std::sort(table.begin() + 1, table.end(), sorts_before);
    return table;
}

}  // namespace

// Being constexpr, the table is built by the compiler, which is what makes the throw and the
// assertion act at build time. It is complete before any code runs and needs no set-up call.
constexpr std::array<KeywordEntry, KEYWORD_COUNT> keyword_table = make_keyword_table();

// The bisection finds nothing in a table out of order, and the row of "a"
// stands for every word that is no keyword, so it must come first: each row
// sorts before the next, and so no keyword is there twice.
static_assert(std::adjacent_find(keyword_table.begin(), keyword_table.end(),
                                 [](const KeywordEntry& a, const KeywordEntry& b) { return !sorts_before(a, b); }) ==
              keyword_table.end());

// Returns the row of the keyword, or 0 for any other word. The match is exact and case-sensitive,
// with no abbreviations. With 111 rows it takes at most seven probes: "b", in row 1, is compared
// with rows 55, 27, 13, 6, 2, 0 and then 1.
int find_keyword(const char* text) {
    int low = 0;
    // Both bounds are inclusive, so the search starts from the last valid row and goes on while
    // low equals high, when one row is still untested.
    int high = KEYWORD_COUNT - 1;
    while (high >= low) {
        // The midpoint lies between low and high, so the index stays inside the table.
        const int middle = low + (high - low) / 2;
        // strcmp compares as unsigned bytes.
        const int order = std::strcmp(text, keyword_table[middle].text);
        if (order < 0) {
            // The row just compared is left out of the next range, here and in the other branch.
            // Without the step of one, a range of a single row would never shrink and the loop
            // would not end.
            high = middle - 1;
        } else if (order == 0) {
            return middle;
        } else {
            low = middle + 1;
        }
    }
    // Row 0 serves both callers: dispatch runs its handler, and show_keyword_help tests for 0 to
    // tell that the topic is no keyword.
    return 0;
}
