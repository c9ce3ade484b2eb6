// SPDX-License-Identifier: MIT
// cv4900-sim's commands, their JSON and their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;

// Passes the arguments on as they are, without adding --machine, so that a test can leave it out
// or put it where it likes. machine_env names the machine through the environment instead; nothing
// about the result is checked here.
ProgramResult tool(const std::vector<std::string>& args, const std::string& machine_env = "") {
    test_support::RunOptions options;
    options.args = args;
    options.machine = machine_env;
    options.input_is_null = true;
    return test_support::run_program("cv4900-sim", options);
}

// Output that is not JSON makes the parse throw, which fails the calling test.
json tool_json(const std::string& dir, const std::vector<std::string>& args) {
    return json::parse(test_support::sim_tool(dir, args));
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory of its
// own.
class ToolTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
};

TEST(ToolHelp, UsageNamesTheProgram) {
    const ProgramResult result = tool({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("Usage: cv4900-sim [OPTIONS] SUBCOMMAND"), std::string::npos) << result.output;
}

TEST_F(ToolTest, InitOptionsShowInInfo) {
    test_support::make_machine(dir.path(), {"--cylinders", "5", "--heads", "3", "--chip", "8450", "--seed", "77"});
    json info = tool_json(dir.path(), {"info", "--json"});
    EXPECT_EQ(info["cylinders"], 5);
    EXPECT_EQ(info["heads"], 3);
    EXPECT_EQ(info["chip"], 8450);
    // No --ecc-span was given, so this is the value init chose for chip 8450; the second machine
    // below overrides it with 5.
    EXPECT_EQ(info["ecc_span"], 11);
    EXPECT_EQ(info["seed"], 77);
    // Integer division: 20833 / 36 is 578, with 25 bytes left over. The defect positions further
    // down count in slots of the same 578 bytes.
    EXPECT_EQ(info["bytes_per_sector"], 20833 / 36);
    // Neither making the machine nor asking for info may look like work done: the clock stands at
    // 0, no command is recorded and no sector has been read.
    EXPECT_EQ(info["board_clock_us"], 0);
    EXPECT_TRUE(info["commands"].empty());
    EXPECT_EQ(info["sectors_read"], 0);
    EXPECT_EQ(info["defects"], 0);

    test_support::make_machine(dir.path(), {"--cylinders", "5", "--heads", "3", "--chip", "8450", "--ecc-span", "5"});
    // Here --json stands before the subcommand and above it stands after; both places have to
    // work.
    EXPECT_EQ(tool_json(dir.path(), {"--json", "info"})["ecc_span"], 5);
}

TEST_F(ToolTest, TracksShowTheirSlotsAndSectorsTheirBytes) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--sectors", "17"});
    json track = tool_json(dir.path(), {"track", "1", "0", "--json"});
    EXPECT_EQ(track["cylinder"], 1);
    EXPECT_EQ(track["head"], 0);
    ASSERT_EQ(track["slots"].size(), 17u);
    // Slots count from 0 and sectors from 1, so the last of 17 slots holds sector 17. Comparing
    // the whole object also catches a key too many.
    EXPECT_EQ(track["slots"][16], json({{"flag", 0}, {"sector", 17}}));
    json sector = tool_json(dir.path(), {"sector", "1", "0", "17", "--json"});
    EXPECT_EQ(sector["slot"], 16);
    EXPECT_EQ(sector["flag"], 0);
    // The bytes are shown as hexadecimal digits, two for each: 1024 zeros are a sector of 512 zero
    // bytes.
    EXPECT_EQ(sector["data"], std::string(1024, '0'));
    // Fourteen digits stand for 7 check bytes. Their number is checked and not their values.
    EXPECT_EQ(sector["check"].get<std::string>().size(), 14u);

    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--unformatted"});
    // An unformatted track is reported as an empty list and not as an error; asking for one of its
    // sectors is what fails.
    EXPECT_TRUE(tool_json(dir.path(), {"track", "0", "0", "--json"})["slots"].empty());
    ProgramResult missing = tool({"--machine", dir.path(), "sector", "0", "0", "1"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.errors.find("no sector 1"), std::string::npos) << missing.errors;
}

// Gives a position in three ways, as a byte of the track, as a slot, field and offset, and as a
// slot and field alone, and checks that the list turns them all into a byte of the track.
TEST_F(ToolTest, DefectsAreAddedListedAndCleared) {
    test_support::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects"});
    test_support::sim_tool(dir.path(),
                           {"defects", "add", "--cylinder", "1", "--head", "1", "--byte", "1000", "--bits", "7"});
    test_support::sim_tool(dir.path(), {"defects", "add", "--cylinder", "2", "--head", "0", "--slot", "3", "--field",
                                        "data", "--offset", "10", "--bits", "4", "--probability", "0.25"});
    test_support::sim_tool(dir.path(), {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "1", "--field",
                                        "id", "--bits", "3"});
    json list = tool_json(dir.path(), {"defects", "list", "--json"});
    ASSERT_EQ(list["defects"].size(), 3u);
    // The list keeps the order of adding, since cylinder 1 comes before 2 and 0. A defect added
    // without --probability gets 1.0.
    EXPECT_EQ(list["defects"][0],
              json({{"cylinder", 1}, {"head", 1}, {"byte", 1000}, {"bits", 7}, {"probability", 1.0}}));
    // Slot 3 starts at 3 * 578 = 1734, its data field lies 46 bytes in, and the offset adds 10,
    // which makes byte 1790.
    EXPECT_EQ(list["defects"][1]["byte"], 3 * 578 + 46 + 10);
    EXPECT_EQ(list["defects"][1]["probability"], 0.25);
    // The id field begins with the slot, and without --offset the defect sits on its first byte:
    // slot 1 starts at 578.
    EXPECT_EQ(list["defects"][2]["byte"], 578);
    EXPECT_EQ(tool_json(dir.path(), {"info", "--json"})["defects"], 3);
    test_support::sim_tool(dir.path(), {"defects", "clear"});
    EXPECT_TRUE(tool_json(dir.path(), {"defects", "list", "--json"})["defects"].empty());
}

// A machine of two drives: info lists both, each drive has its own media
// image and defects, and --drive picks the drive of every report; a
// one-drive machine refuses --drive 1 and keeps its files as they were.
TEST_F(ToolTest, TwoDrivesEachWithItsOwnMediaAndDefects) {
    test_support::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects", "--drives", "2"});
    EXPECT_TRUE(std::filesystem::exists(dir.file("media1.img")));
    json info = tool_json(dir.path(), {"--json", "info"});
    EXPECT_EQ(info["drives"], 2);
    EXPECT_EQ(info["drive1"]["cylinders"], 3);
    EXPECT_EQ(info["drive1"]["heads"], 2);
    EXPECT_NE(test_support::sim_tool(dir.path(), {"info"}).find("drive 1           3 cylinders, 2 heads"),
              std::string::npos);

    test_support::sim_tool(dir.path(), {"--drive", "1", "defects", "add", "--cylinder", "2", "--head", "1", "--byte",
                                        "100", "--bits", "5"});
    EXPECT_EQ(tool_json(dir.path(), {"--drive", "1", "defects", "list", "--json"})["defects"].size(), 1u);
    // Without --drive the report is about the first drive, which must not have received the defect
    // added to drive 1.
    EXPECT_TRUE(tool_json(dir.path(), {"defects", "list", "--json"})["defects"].empty());
    EXPECT_EQ(tool_json(dir.path(), {"--drive", "1", "track", "2", "1", "--json"})["slots"].size(), 36u);
    // Three cylinders are numbered 0 to 2, so 3 is the first one outside.
    const ProgramResult outside = tool({"--machine", dir.path(), "--drive", "1", "track", "3", "0"});
    EXPECT_EQ(outside.exit_status, 1);
    EXPECT_NE(outside.errors.find("outside the drive"), std::string::npos) << outside.errors;
    // A snapshot holds drive 1's media and state too.
    test_support::sim_tool(dir.path(), {"snapshot", "save", "two"});
    EXPECT_TRUE(std::filesystem::exists(dir.file("snapshots/two/media1.img")));
    // Clearing the list after the save gives the restore something to bring back; the count of 1
    // below can then come from the snapshot alone.
    test_support::sim_tool(dir.path(), {"--drive", "1", "defects", "clear"});
    EXPECT_TRUE(tool_json(dir.path(), {"--drive", "1", "defects", "list", "--json"})["defects"].empty());
    test_support::sim_tool(dir.path(), {"snapshot", "restore", "two"});
    EXPECT_EQ(tool_json(dir.path(), {"--drive", "1", "defects", "list", "--json"})["defects"].size(), 1u);

    // Makes a one-drive machine in the same directory, where the files of the two-drive one still
    // lie, so the checks below also cover what init has to clear away.
    test_support::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2"});
    const std::string toml = test_support::read_file(dir.file("machine.toml"));
    EXPECT_EQ(toml.find("drive1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("media1.img"))) << "the old drive 1's surface stays behind";
    EXPECT_FALSE(tool_json(dir.path(), {"--json", "info"}).contains("drives"));
    const ProgramResult refused = tool({"--machine", dir.path(), "--drive", "1", "sector", "0", "0", "1"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.errors.find("the machine has no drive 1"), std::string::npos) << refused.errors;
    // With --force the existing machine is no obstacle, so the number of drives is what gets
    // refused. That has to happen before any file is replaced, as the comparison with the saved
    // text shows.
    const ProgramResult bad = tool({"--machine", dir.path(), "init", "--force", "--drives", "3"});
    EXPECT_NE(bad.exit_status, 0);
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), toml) << "a refused init changes nothing";
}

// One command line that must fail. This table asks for a nonzero status and a telling word; the
// exact statuses are checked in a table of their own further down.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the error text
};

TEST_F(ToolTest, BadArgumentsAndMissingMachinesGiveClearErrors) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "2", "--no-defects"});
    const std::string before = test_support::read_file(dir.file("machine.toml"));
    // The chip case carries --force so that the chip is the fault reported, while the plain init
    // leaves it out to meet the existing machine.
    const BadCase cases[] = {
        {"no command", {}, "subcommand"},
        {"unknown command", {"frobnicate"}, "frobnicate"},
        {"track outside the drive", {"track", "2", "0"}, "outside the drive"},
        {"non-numeric cylinder", {"track", "x", "0"}, "cylinder"},
        {"bad chip", {"init", "--force", "--chip", "8440"}, "8440"},
        {"init over an existing machine", {"init"}, "--force"},
        {"defect without a position", {"defects", "add", "--cylinder", "0", "--head", "0", "--bits", "3"}, "--byte"},
        {"defect in a slot the track lacks",
         {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "35", "--field", "dam", "--bits", "3",
          "--offset", "20"},
         "outside the dam field"},
    };
    for (const BadCase& c : cases) {
        std::vector<std::string> args = {"--machine", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = tool(args);
        EXPECT_NE(r.exit_status, 0) << c.name;
        // Both streams are searched, so a case passes whichever of them carries the message.
        EXPECT_NE((r.errors + r.output).find(c.message), std::string::npos) << c.name << ": " << r.errors << r.output;
    }
    // One comparison after the loop covers all the cases, since a change made by any of them would
    // still be there.
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), before);

    ProgramResult missing = tool({"--machine", dir.path() + "/none", "info"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.errors.find("no machine"), std::string::npos) << missing.errors;
    // Looking for a machine must not create its directory as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none"));
}

TEST_F(ToolTest, TheMachineComesFromTheEnvironmentWithoutMachineOption) {
    test_support::make_machine(dir.path(), {"--cylinders", "7", "--heads", "1", "--no-defects"});
    // The arguments name no machine; the directory arrives through the environment alone. The 7
    // cylinders show that this machine was the one opened.
    ProgramResult r = tool({"info", "--json"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(json::parse(r.output)["cylinders"], 7);
}

TEST_F(ToolTest, ADamagedDescriptionIsReportedNotReplaced) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1"});
    // An unclosed table header cannot be parsed, so the whole description is unusable and not just
    // one value of it.
    test_support::write_file(dir.file("machine.toml"), "[drive\n");
    ProgramResult r = tool({"--machine", dir.path(), "info"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("damaged"), std::string::npos) << r.errors;
    // The damaged text has to stay byte for byte: writing a default description over it would
    // destroy what the user might still mend.
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), "[drive\n");
}

TEST_F(ToolTest, ADefectListBeyondTheBoundIsRefusedBeforeItIsRead) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"});
    std::string toml = test_support::read_file(dir.file("machine.toml"));
    // Removes the 12 characters of the empty inline list. TOML does not allow one key to be both
    // an inline array and an array of tables, so leaving it would make the file invalid for
    // another reason.
    toml.erase(toml.find("defects = []"), 12);
    // The loop runs from 0 to 65536 inclusive and so writes 65537 defects, one more than the
    // bound.
    for (int i = 0; i <= 65536; ++i) toml += "\n[[defects]]\ncylinder = 0\nhead = 0\nbyte = 0\nbits = 1\n";
    test_support::write_file(dir.file("machine.toml"), toml);
    for (const char* program : {"cv4900-sim", "vex"}) {
        test_support::RunOptions options;
        // vex runs without arguments, while cv4900-sim needs a subcommand that opens the machine.
        // Both find it through the environment.
        options.args = std::string(program) == "vex" ? std::vector<std::string>{} : std::vector<std::string>{"info"};
        options.machine = dir.path();
        options.input_is_null = true;
        const ProgramResult r = test_support::run_program(program, options);
        EXPECT_EQ(r.exit_status, 1) << program;
        // Comparing the whole text, and not a part, shows that both programs print this one line
        // and nothing else, each under its own name.
        EXPECT_EQ(r.errors, std::string(program) + ": " + dir.file("machine.toml") +
                                ": the defect list holds more than 65536 defects, the most a machine may have\n");
    }
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), toml);
}

// Every list of machine.toml, however it is written, and the file itself
// have bounds, checked before the file is parsed: a description far past
// them is refused, naming the list, within a memory its parse would exceed
// many times (the parser takes some 1 KB a defect).
TEST_F(ToolTest, EveryListOfTheDescriptionAndTheFileItselfHaveBoundsCheckedBeforeParsing) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects", "--drives", "2"});
    const std::string base = test_support::read_file(dir.file("machine.toml"));
    // With two drives the description holds an empty defect list for each, and the last occurrence
    // is drive 1's; replaced() below changes the first.
    const std::size_t drive1_list = base.rfind("defects = []");
    ASSERT_NE(drive1_list, std::string::npos);
    auto repeated = [](const std::string& text, std::size_t times) {
        std::string all;
        all.reserve(text.size() * times);
        for (std::size_t i = 0; i < times; ++i) all += text;
        return all;
    };
    // Changes the first occurrence in a copy of base. If the text is not found, find gives npos
    // and replace throws, so a change in the layout of machine.toml shows up as a failure and not
    // as an unedited file.
    auto replaced = [&base](const std::string& from, const std::string& to) {
        std::string t = base;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* name;
        // A function and not a string, so that texts of ten megabytes and more are built one at a
        // time, each when its case runs.
        std::function<std::string()> text;
        const char* message;
    };
    // The list and key cases stay below the file's own bound of 16777216 bytes, so the list is
    // what gets refused: 250000 tables of 59 bytes are 14750000 bytes, and 3000000 entries of 4
    // bytes are 12000000. The last case exceeds the file bound with a single comment, which adds
    // no keys or entries.
    const Case cases[] = {
        {"drive 1's defect tables",
         [&] {
             // Cuts drive 1's empty list of 12 characters out before the tables are appended,
             // since the same key cannot be given in both forms.
             return base.substr(0, drive1_list) + base.substr(drive1_list + 12) +
                    repeated("[[drive1.defects]]\ncylinder = 0\nhead = 0\nbyte = 0\nbits = 1\n", 250000);
         },
         "drive1: the defect list holds more than 65536 defects"},
        {"an inline list of defect tables",
         [&] { return replaced("defects = []", "defects = [" + repeated("{}, ", 3000000) + "]"); },
         "the defect list holds more than 65536 defects"},
        {"an inline list of numbers",
         [&] { return replaced("defects = []", "defects = [\n" + repeated("0,\n", 4000000) + "]"); },
         "the defect list holds more than 65536 defects"},
        {"write-fault heads",
         [&] { return replaced("write_fault_heads = []", "write_fault_heads = [" + repeated("0,", 5000000) + "]"); },
         "the list faults.write_fault_heads holds more than 65536 entries"},
        {"keys",
         [&] {
             std::string keys;
             for (int i = 0; i < 1000000; ++i) keys += "k" + std::to_string(i) + " = 1\n";
             // The keys go into a table of their own placed before [board], so the tables that
             // init wrote keep their contents and the number of keys is what stands out.
             return replaced("[board]", "[extra]\n" + keys + "[board]");
         },
         "keys and list entries, more than a machine's description can"},
        {"the file's size", [&] { return base + "# " + std::string(17 << 20, 'x') + "\n"; },
         "holds more than 16777216 bytes"},
    };
    test_support::ChildLimits limits;
#if !defined(__SANITIZE_ADDRESS__)
    // 128 MiB of address space. At some 1 KB a defect, parsing 250000 of them would need about 250
    // MB, so a program that parsed first would run out here. AddressSanitizer reserves far more
    // address space than this for itself, so its builds go without the limit.
    limits.address_space = 128u << 20;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text();
        test_support::write_file(dir.file("machine.toml"), text);
        test_support::RunOptions options;
        options.args = {"--machine", dir.path(), "info"};
        options.input_is_null = true;
        const ProgramResult r = test_support::run_limited("cv4900-sim", options, limits);
        // The first 300 characters are enough to show what went wrong, should the program repeat
        // part of a huge line.
        EXPECT_EQ(r.exit_status, 1) << r.errors.substr(0, 300);
        EXPECT_EQ(r.errors.rfind("cv4900-sim: " + dir.file("machine.toml"), 0), 0u) << r.errors.substr(0, 300);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors.substr(0, 300);
        // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both texts, many megabytes
        // each, when they differ.
        EXPECT_TRUE(test_support::read_file(dir.file("machine.toml")) == text) << "the description was rewritten";
    }
}

// A command line cv4900-sim cannot use ends it with status 2 and a message
// that begins with its name; a command that fails while it runs, with 1.
TEST_F(ToolTest, ACommandLineItCannotUseEndsWithStatusTwoAndAFailureWithOne) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"});
    const std::string before = test_support::read_file(dir.file("machine.toml"));
    struct StatusCase {
        std::vector<std::string> args;  // after --machine DIR
        int status;
        const char* message;  // part of the message
    };
    // What decides is when the fault can be known. "track x 0" fails while the arguments are read
    // and gives 2; "track 5 0" is well formed and fails once it meets a drive of 2 cylinders,
    // which gives 1.
    const StatusCase cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"info", "--bogus"}, 2, "--bogus"},
        {{"track", "x", "0"}, 2, "cylinder"},
        {{"track", "0"}, 2, "head"},
        {{"init", "--force", "--chip", "8440"}, 2, "8440"},
        {{"defects", "add", "--cylinder", "0", "--head", "0", "--bits", "3"}, 2, "--byte"},
        {{"defects", "add", "--cylinder", "0", "--head", "0", "--byte", "1", "--bits", "3", "--probability", "0"},
         2,
         "--probability: must be above 0"},
        {{"defects", "import", "--format", "label"}, 2, "file"},
        {{"snapshot", "save", "-x"}, 2, "'-x' starts with '-'"},
        {{"map", "--since", "soon"}, 2, "--since: must be a board clock from 00:00:00.000 to "},
        {{"journal", "--since", "soon"}, 2, "--since: must be a board clock from 00:00:00.000 to "},
        {{"map", "--out", "-", "--json"}, 2, "map --out - writes the picture to standard output"},
        {{"track", "5", "0"}, 1, "outside the drive"},
        {{"snapshot", "restore", "none"}, 1, "there is no snapshot none"},
    };
    for (const StatusCase& c : cases) {
        std::vector<std::string> args = {"--machine", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = tool(args);
        // The first case has no arguments at all, so args[0] would not exist.
        const std::string shown = c.args.empty() ? "(no command)" : c.args[0];
        EXPECT_EQ(r.exit_status, c.status) << shown << ": " << r.errors;
        EXPECT_EQ(r.errors.rfind("cv4900-sim: ", 0), 0u) << shown << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << shown << ": " << r.errors;
    }
    const ProgramResult no_machine = tool({"--machine", dir.file("none"), "info"});
    EXPECT_EQ(no_machine.exit_status, 1) << no_machine.errors;
    EXPECT_EQ(tool({"--help"}).exit_status, 0);
    // Among the cases is an init with --force; its bad chip has to be refused before the existing
    // description is touched.
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), before);
}

// The seed is an unsigned 64-bit number: the whole range is taken and kept
// through machine.toml, anything else is refused before a machine is made.
TEST_F(ToolTest, TheSeedTakesTheWholeUnsigned64BitRangeAndNothingElse) {
    // For a refused seed, stored is null and is not read, because the loop goes on to the next
    // case before it gets there.
    struct SeedCase {
        const char* given;
        bool accepted;
        const char* stored;  // the line in machine.toml
    };
    // The cases sit on both sides of two limits. 9223372036854775807 is the largest signed 64-bit
    // number and is stored as an integer; one more is stored as a quoted string.
    // 18446744073709551615 is the largest unsigned one, and one more is refused.
    const SeedCase cases[] = {
        {"0", true, "seed = 0"},
        {"9223372036854775807", true, "seed = 9223372036854775807"},
        {"9223372036854775808", true, "seed = '9223372036854775808'"},
        {"18446744073709551615", true, "seed = '18446744073709551615'"},
        {"18446744073709551616", false, nullptr},
        {"-5", false, nullptr},
        {"0x10", false, nullptr},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.given);
        // Clears away the machine of the round before. init runs without --force and would refuse
        // to replace it, and the check that no machine.toml was made needs an empty place.
        std::filesystem::remove_all(dir.file("m"));
        ProgramResult r = tool({"--machine", dir.file("m"), "init", "--cylinders", "2", "--seed", c.given});
        if (!c.accepted) {
            EXPECT_NE(r.exit_status, 0);
            EXPECT_NE(r.errors.find("--seed: must be a whole number from 0 to 18446744073709551615"), std::string::npos)
                << r.errors;
            EXPECT_FALSE(std::filesystem::exists(dir.file("m/machine.toml")));
            continue;
        }
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_NE(test_support::read_file(dir.file("m/machine.toml")).find(c.stored), std::string::npos);
        // Reading a JSON string as a number would throw, so this also shows that info reports a
        // number even for the seeds machine.toml keeps in quotes.
        EXPECT_EQ(tool_json(dir.file("m"), {"info", "--json"})["seed"].get<std::uint64_t>(), std::stoull(c.given));
    }
}

// A position off the drive names the drive's own range.
TEST_F(ToolTest, APositionOffTheDriveGivesTheDrivesRange) {
    test_support::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects"});
    // Covers a head below the range, a cylinder below it and a cylinder just past it. The values
    // -1 must also be taken as positions and not as unknown options.
    const std::vector<std::string> commands[] = {
        {"sector", "0", "-1", "1"},
        {"track", "-1", "0"},
        {"defects", "add", "--cylinder", "3", "--head", "0", "--byte", "1", "--bits", "1"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args = {"--machine", dir.path()};
        args.insert(args.end(), command.begin(), command.end());
        ProgramResult r = tool(args);
        // The numbers themselves can be read; that they lie off the drive depends on this
        // machine's geometry, so the status is 1.
        EXPECT_EQ(r.exit_status, 1) << command[0];
        // Three cylinders and two heads give the last valid numbers, 2 and 1.
        EXPECT_NE(r.errors.find("cylinder 0 to 2, head 0 to 1"), std::string::npos) << r.errors;
        // Bounds the length, so that the message stays a short one and does not grow into a page
        // of usage text.
        EXPECT_LT(r.errors.size(), 200u) << r.errors;
    }
    ProgramResult negative = tool(
        {"--machine", dir.path(), "defects", "add", "--cylinder", "0", "--head", "0", "--byte", "-4", "--bits", "1"});
    EXPECT_NE(negative.exit_status, 0);
    EXPECT_NE(negative.errors.find("--byte: must be 0 or more (is -4)"), std::string::npos) << negative.errors;
}

// A missing or damaged cmos.bin is damage, reported; repair writes it anew
// with the factory settings and touches nothing else.
TEST_F(ToolTest, AMissingCmosIsReportedUntilRepaired) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"});
    // A machine just made still has the factory settings, so its cmos.bin serves as the expected
    // result of each repair.
    const std::string factory = test_support::read_file(dir.file("cmos.bin"));
    const std::string image = test_support::read_file(dir.file("media.img"));
    // The repair at the end of the first round leaves the machine whole again, which is the start
    // the second round needs.
    for (const char* damage : {"missing", "damaged"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "missing")
            std::filesystem::remove(dir.file("cmos.bin"));
        else
            test_support::write_file(dir.file("cmos.bin"), "short");
        ProgramResult refused = tool({"--machine", dir.path(), "cmos"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_NE(refused.errors.find("cmos.bin is " + std::string(damage)), std::string::npos) << refused.errors;
        // The refused command must leave things as it found them: after "missing" there is still
        // no file, after "damaged" the short one is still there.
        EXPECT_EQ(std::filesystem::exists(dir.file("cmos.bin")), std::string(damage) != "missing");

        ProgramResult repaired = tool({"--machine", dir.path(), "repair"});
        EXPECT_EQ(repaired.exit_status, 0) << repaired.errors;
        EXPECT_NE(repaired.output.find("written anew with the factory settings"), std::string::npos) << repaired.output;
        EXPECT_EQ(test_support::read_file(dir.file("cmos.bin")), factory);
        // Repair must leave the media alone, because the user's data is there and cannot be made
        // anew.
        EXPECT_EQ(test_support::read_file(dir.file("media.img")), image);
    }
    ProgramResult sound = tool({"--machine", dir.path(), "repair"});
    EXPECT_EQ(sound.exit_status, 0);
    EXPECT_NE(sound.output.find("nothing to repair"), std::string::npos) << sound.output;

    // A link is refused, never written through.
    test_support::write_file(dir.file("outside"), "keep");
    std::filesystem::remove(dir.file("cmos.bin"));
    // The link leads to a file outside the set of machine files. Writing through it would replace
    // "keep" with factory settings.
    std::filesystem::create_symlink(dir.file("outside"), dir.file("cmos.bin"));
    ProgramResult linked = tool({"--machine", dir.path(), "repair"});
    EXPECT_EQ(linked.exit_status, 1);
    EXPECT_NE(linked.errors.find("cmos.bin is a symbolic link"), std::string::npos) << linked.errors;
    EXPECT_EQ(test_support::read_file(dir.file("outside")), "keep");

    // What cannot be recreated is named and left alone.
    test_support::write_file(dir.file("media.img"), "junk");
    // cmos.bin is still the link from the step above, so the status alone would not tell the two
    // problems apart; the message has to name media.img.
    ProgramResult lost = tool({"--machine", dir.path(), "repair"});
    EXPECT_EQ(lost.exit_status, 1);
    EXPECT_NE(lost.errors.find("media.img"), std::string::npos) << lost.errors;
    EXPECT_EQ(test_support::read_file(dir.file("media.img")), "junk");
}

// The pace: given to init, kept in machine.toml (only when set, so the file
// of an unpaced machine stays as it was), read back strictly and shown by
// info, with the pace CV4900_PACE gives the programs beside it.
TEST_F(ToolTest, ThePaceIsKeptInMachineTomlAndShownByInfo) {
    struct PaceCase {
        std::vector<std::string> init;  // --pace and its value, or nothing
        const char* stored;             // the line in machine.toml, or null when none
        double pace;
        const char* shown;  // info's line
    };
    // A pace of 0 is the same as none: given or not, it leaves no line in machine.toml, and info
    // shows the same text for both.
    const PaceCase cases[] = {
        {{}, nullptr, 0, "pace              0, as fast as the host can\n"},
        {{"--pace", "0"}, nullptr, 0, "pace              0, as fast as the host can\n"},
        {{"--pace", "1"}, "pace = 1\n", 1, "pace              1, the drive's own speed\n"},
        {{"--pace", "50"}, "pace = 50\n", 50, "pace              50, drive time at 50 times wall time\n"},
        {{"--pace", "0.25"}, "pace = 0.25\n", 0.25, "pace              0.25, drive time at 0.25 times wall time\n"},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.pace);
        std::vector<std::string> init = {"--cylinders", "2", "--heads", "1", "--no-defects"};
        init.insert(init.end(), c.init.begin(), c.init.end());
        test_support::make_machine(dir.path(), init);
        const std::string toml = test_support::read_file(dir.file("machine.toml"));
        // With nothing stored, the word pace may not occur anywhere in the file, not even as a
        // comment or with a default value.
        if (c.stored == nullptr)
            EXPECT_EQ(toml.find("pace"), std::string::npos) << toml;
        else
            EXPECT_NE(toml.find(c.stored), std::string::npos) << toml;
        // The values 0, 1, 50 and 0.25 have exact binary forms, so comparing the doubles for
        // equality is sound.
        EXPECT_EQ(tool_json(dir.path(), {"--json", "info"})["pace"].get<double>(), c.pace);
        EXPECT_NE(test_support::sim_tool(dir.path(), {"info"}).find(c.shown), std::string::npos);
    }

    // The machine is the last one of the table, with a pace of 0.25 of its own. The 2 from the
    // environment is reported under a separate key and does not replace it.
    test_support::RunOptions options;
    options.args = {"--machine", dir.path(), "--json", "info"};
    options.env = {"CV4900_PACE=2"};
    ProgramResult r = test_support::run_program("cv4900-sim", options);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(json::parse(r.output)["pace_from_environment"].get<double>(), 2);
    // Takes off "info" and "--json" and puts "info" back, which gives the same query in its text
    // form with the same environment.
    options.args.pop_back();
    options.args.pop_back();
    options.args.push_back("info");
    r = test_support::run_program("cv4900-sim", options);
    EXPECT_NE(r.output.find("CV4900_PACE       2, drive time at 2 times wall time, for the programs started with it\n"),
              std::string::npos)
        << r.output;
}

TEST_F(ToolTest, APaceOutsideItsRangeIsRefused) {
    // Some values miss the range, such as 0.0005 below 0.001 and 1000001 above 1000000. Others
    // fail by their form: 1e3 would be 1000 and 0x10 would be 16, both within the range, and yet
    // they are refused.
    for (const char* given : {"-1", "0.0005", "1000001", "inf", "nan", "1e3", "0x10", "fast", ""}) {
        SCOPED_TRACE(given);
        // Starts each round without a machine, so that a machine.toml found below could come from
        // this round alone.
        std::filesystem::remove_all(dir.file("m"));
        ProgramResult r = tool({"--machine", dir.file("m"), "init", "--pace", given});
        EXPECT_NE(r.exit_status, 0);
        EXPECT_NE(r.errors.find("--pace: must be 0 (as fast as the host can) or a number from 0.001 to 1000000"),
                  std::string::npos)
            << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.file("m/machine.toml")));
    }
    // In machine.toml: a number of that range, whole or not.
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"});
    const std::string toml = test_support::read_file(dir.file("machine.toml"));
    const std::string timing = "[timing]\n";
    // The loop inserts at this position plus the length of the header. If the header were missing,
    // that sum would be meaningless, so the test stops here.
    ASSERT_NE(toml.find(timing), std::string::npos);
    const struct {
        const char* line;
        const char* problem;  // null: accepted
    } lines[] = {
        {"pace = 3", nullptr},
        {"pace = 0.5", nullptr},
        {"pace = 'fast'", "timing.pace must be a number"},
        {"pace = -1", "timing.pace must be 0 (as fast as the host can) or a number from 0.001 to 1000000"},
        {"pace = 0.0001", "timing.pace must be 0 (as fast as the host can) or a number from 0.001 to 1000000"},
        {"pace = inf", "timing.pace must be 0 (as fast as the host can) or a number from 0.001 to 1000000"},
        {"pace = nan", "timing.pace must be 0 (as fast as the host can) or a number from 0.001 to 1000000"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        std::string edited = toml;
        // The line goes straight after the [timing] header, so that it belongs to that table. The
        // machine was made without a pace, so the key does not occur twice.
        edited.insert(edited.find(timing) + timing.size(), std::string(l.line) + "\n");
        test_support::write_file(dir.file("machine.toml"), edited);
        ProgramResult r = tool({"--machine", dir.path(), "info"});
        // The two accepted lines are a TOML integer and a TOML float; both kinds have to be read
        // as a number.
        if (l.problem == nullptr) {
            EXPECT_EQ(r.exit_status, 0) << r.errors;
            continue;
        }
        EXPECT_EQ(r.exit_status, 1);
        // The whole message is compared, so the file, the key and the rule it breaks are named,
        // and nothing follows.
        EXPECT_EQ(r.errors, "cv4900-sim: " + dir.file("machine.toml") + ": " + l.problem + "\n");
        EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), edited);
    }
}

}  // namespace
