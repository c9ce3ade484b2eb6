// SPDX-License-Identifier: MIT
// cv4900-sim defects import and export in the four list formats: round
// trips, the BIOS's logical addressing, bad lines, and the lists read by
// GNU ddrescuelog, vex and velta.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/velta/velta_run.h"
#include "tests/vex/vex_run.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;

// 3 cylinders x 2 heads x 17 sectors: 102 logical sectors.
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3", "--heads", "2", "--sectors", "17", "--no-defects"};
constexpr int SMALL_SECTORS = 3 * 2 * 17;
// Whole bytes per slot: 20833 / 17 gives 1225, and the 8 bytes left over belong to no slot. Slot n
// starts at n * 1225, so slot 5 starts at byte 6125.
constexpr int SLOT_BYTES = 20833 / 17;

// Puts --machine before the caller's arguments and returns the result unchecked, so that tests of
// refused commands can look at the exit status and the errors themselves.
ProgramResult tool(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
    test_support::RunOptions options;
    options.args = {"--machine", dir};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = input;
    return test_support::run_program("cv4900-sim", options);
}

// For exports that must succeed: a failure is recorded against the test, yet the output is still
// returned. A block of the default 1024 bytes holds two sectors, so tests that want logical sector
// numbers pass "512".
std::string exported(const std::string& dir, const std::string& format, const std::string& block_size = "1024") {
    ProgramResult r = tool(dir, {"defects", "export", "--format", format, "--block-size", block_size});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    return r.output;
}

// The list goes in through standard input, which "-" names. The status is left to the caller,
// since some lists are meant to be refused.
ProgramResult imported(const std::string& dir, const std::string& format, const std::string& list,
                       const std::string& block_size = "1024") {
    return tool(dir, {"defects", "import", "-", "--format", format, "--block-size", block_size}, list);
}

// A mapfile without its start-time comment, which changes with the clock.
std::string without_time(const std::string& mapfile) {
    std::istringstream in(mapfile);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 looks for the text at the start of the line only. The command line
        // comment is dropped along with the time, so two exports can be compared by their content.
        if (line.rfind("# Start time:", 0) != 0 && line.rfind("# Command line:", 0) != 0) kept += line + "\n";
    }
    return kept;
}

// Runs a shell command line and returns its standard output and status.
std::pair<std::string, int> shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // A status of -1 tells a shell that could not be started from a command that ran.
    if (pipe == nullptr) return {"", -1};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // The status is in the form waitpid gives, not a plain exit code: 0 still means success, but
    // an exit with 1 reads as 256. Callers therefore compare it with 0.
    return {output, pclose(pipe)};
}

// Takes the arguments by value because it puts the subcommand in front of them. A failed ASSERT
// here leaves this helper alone; the calling test is marked failed but runs on.
void add_defect(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"defects", "add"});
    ProgramResult r = tool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
}

// The ranges of a mapfile: the lines after its header comments.
std::string ranges_of(const std::string& mapfile) {
    const std::string header = "#      pos        size  status\n";
    const std::size_t at = mapfile.find(header);
    // Without the header the result starts with a line that no expected range list has, so the
    // comparison fails and its message shows the whole mapfile.
    return at == std::string::npos ? "<no range header in>\n" + mapfile : mapfile.substr(at + header.size());
}

// Gives each test two fresh, formatted machines without defects, in one temporary directory: lists
// are mostly exported from source and imported into target. Tests that need another geometry make
// the machine again in the same place.
class DefectListTest : public testing::Test {
protected:
    // dir is a member, so it is already constructed when this body asks it for the two paths.
    DefectListTest() {
        test_support::make_machine(source(), SMALL_DRIVE);
        test_support::make_machine(target(), SMALL_DRIVE);
    }
    std::string source() const { return dir.file("source"); }
    std::string target() const { return dir.file("target"); }

    // Runs vex on a machine of SMALL_DRIVE's size with `commands` after its
    // geometry; by default, reads every sector.
    void vex(const std::string& machine, const std::string& commands = "c:0\nra\n") {
        // The geometry lines must agree with SMALL_DRIVE. The script is written anew for each
        // call, and work_dir below lets vex find it by its bare name.
        test_support::write_file(dir.file("run.cmd"), "cyl:3\nheads:2\nsectors:17\n" + commands);
        test_support::RunOptions options;
        options.args = {"run.cmd"};
        options.machine = machine;
        options.work_dir = dir.path();
        options.input_is_null = true;
        const ProgramResult r = test_support::run_program("vex", options);
        ASSERT_EQ(r.exit_status, 0) << r.output << r.errors;
    }

    // Flaws in the first slot, in an ID field, twice at one place, and in
    // the data of the drive's last sector (cylinder 2, head 1, slot 16).
    void add_flaws() {
        add_defect(source(), {"--cylinder", "0", "--head", "0", "--slot", "0", "--field", "data", "--bits", "3"});
        add_defect(source(), {"--cylinder", "1", "--head", "0", "--slot", "5", "--field", "id", "--bits", "8"});
        add_defect(source(), {"--cylinder", "1", "--head", "0", "--slot", "5", "--field", "id", "--bits", "8"});
        // The data field has 512 bytes, so 12 bytes or 96 bits remain from offset 500, and the 90
        // bits stay inside the sector. Its logical number is (2 * 2 + 1) * 17 + 16 = 101.
        add_defect(source(), {"--cylinder", "2", "--head", "1", "--slot", "16", "--field", "data", "--offset", "500",
                              "--bits", "90"});
    }

    test_support::TempDir dir;
};

// The mapfile ranges of add_flaws' drive once read: the ECC corrects the
// first slot's flaw, so only sectors 39 (its ID) and 101 failed.
const char* const FLAWS_READ =
    "0x00000000  0x00004E00  +\n"
    "0x00004E00  0x00000200  -\n"
    "0x00005000  0x00007A00  +\n"
    "0x0000CA00  0x00000200  -\n";

// A mapfile shows what reads found, so both drives are read before theirs
// are compared; the other lists do not change with a read.
TEST_F(DefectListTest, EachFormatRoundTripsAndASecondImportChangesNothing) {
    // The clean pass must come first: add_flaws changes source, which is not made again between
    // the passes.
    for (bool with_flaws : {false, true}) {
        if (with_flaws) add_flaws();
        vex(source());
        for (const char* format : {"label", "badblocks", "ddrescue"}) {
            SCOPED_TRACE(std::string(format) + (with_flaws ? " with flaws" : " of a clean drive"));
            // A new target for each format, or the defects imported from the previous list would
            // already be there and the first import would prove nothing.
            test_support::make_machine(target(), SMALL_DRIVE);
            const std::string list = exported(source(), format);
            if (std::string(format) == "ddrescue") {
                // The clean drive is one range of 0xCC00 bytes, which is 102 sectors of 512.
                EXPECT_EQ(ranges_of(list), with_flaws ? FLAWS_READ : "0x00000000  0x0000CC00  +\n");
            }
            ProgramResult first = imported(target(), format, list);
            ASSERT_EQ(first.exit_status, 0) << first.errors;
            vex(target());
            EXPECT_EQ(without_time(exported(target(), format)), without_time(list));
            // Taken after the read and just before the second import, so that a difference found
            // below can come from that import alone.
            const std::string after_first = test_support::read_file(target() + "/machine.toml");
            ProgramResult second = imported(target(), format, list);
            ASSERT_EQ(second.exit_status, 0) << second.errors;
            // Finding the text at position 0 means the output begins with it; the count of defects
            // already listed may follow and differs between the lists.
            EXPECT_EQ(second.output.rfind("0 defects added", 0), 0u) << second.output;
            EXPECT_EQ(test_support::read_file(target() + "/machine.toml"), after_first);
        }
    }
}

// Reads, formats and writes with vex, and what the mapfile makes of them.
TEST_F(DefectListTest, AMapfileShowsWhatTheMachineKnowsOfEachSector) {
    add_flaws();
    // A flaw in the gap after slot 2's ID field (cylinder 0, head 1): in
    // the slot, but no read meets it.
    add_defect(source(),
               {"--cylinder", "0", "--head", "1", "--byte", std::to_string(2 * SLOT_BYTES + 25), "--bits", "8"});
    // The flaws are in the machine by now, but nothing has been read, so the whole drive is one
    // untried range. The mapfile reports what reads found and does not give away the defect list.
    const std::string never_read = exported(source(), "ddrescue");
    EXPECT_NE(never_read.find("\n0x00000000     ?               1\n"), std::string::npos) << never_read;
    EXPECT_EQ(ranges_of(never_read), "0x00000000  0x0000CC00  ?\n");

    vex(source());
    // The same ranges as without the gap flaw: the sector of slot 2 on cylinder 0, head 1 still
    // counts as rescued.
    EXPECT_EQ(ranges_of(exported(source(), "ddrescue")), FLAWS_READ);

    // Cylinder 2 head 0 formatted with every slot flagged bad (sectors 68
    // to 84), and sector 2 written after its read.
    vex(source(), "i:1\nc:2;h:0;fbt\nc:0;h:0;s:3;w\n");
    // Sector 2 lies at 2 * 512 = 0x400 and is untried again, because its write replaced what the
    // read had found. The flagged track covers sectors 68 to 84, from 0x8800 for 17 * 512 = 0x2200
    // bytes. With one sector untried, the position line goes back to "?".
    const std::string after = exported(source(), "ddrescue");
    EXPECT_NE(after.find("\n0x00000000     ?               1\n"), std::string::npos) << after;
    EXPECT_EQ(ranges_of(after),
              "0x00000000  0x00000400  +\n"
              "0x00000400  0x00000200  ?\n"
              "0x00000600  0x00004800  +\n"
              "0x00004E00  0x00000200  -\n"
              "0x00005000  0x00003800  +\n"
              "0x00008800  0x00002200  -\n"
              "0x0000AA00  0x00002000  +\n"
              "0x0000CA00  0x00000200  -\n");
}

TEST_F(DefectListTest, ExportsNameTheFlawedSectorsOnce) {
    add_flaws();
    // The flaw at the start of slot 0's data comes out at byte 46, where the data field begins
    // within a slot. The ID flaw was added twice but gets one line, at 5 * 1225 = 6125. The last
    // lies at 16 * 1225 + 46 + 500 = 20146.
    EXPECT_EQ(exported(source(), "label"),
              "# cylinder head bfi length (bytes from index, length in bits)\n"
              "0 0 46 3\n"
              "1 0 " +
                  std::to_string(5 * SLOT_BYTES) +
                  " 8\n"
                  "2 1 " +
                  std::to_string(16 * SLOT_BYTES + 46 + 500) + " 90\n");
    // Logical sectors 0, 2*17 + 5 = 39 and 101, the drive's last.
    EXPECT_EQ(exported(source(), "badblocks", "512"), "0\n39\n101\n");
    // Two sectors share a block, so sector 39 falls in block 19 and sector 101 in block 50.
    EXPECT_EQ(exported(source(), "badblocks"), "0\n19\n50\n");
    // 4096-byte blocks: the last, block 12, holds only sectors 96 to 101.
    EXPECT_EQ(exported(source(), "badblocks", "4096"), "0\n4\n12\n");
    // One cylinder,head pair for each flawed track, whatever the flaw's place on it.
    EXPECT_EQ(exported(source(), "tracks"), "0,0\n1,0\n2,1\n");

    test_support::make_machine(target(), SMALL_DRIVE);
    // Block 12 would cover sectors 96 to 103, but the drive ends at 101. The import takes the six
    // that exist and does not refuse the block.
    ProgramResult r = imported(target(), "badblocks", "12\n", "4096");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.output, "6 defects added, 0 already listed\n");
    EXPECT_EQ(exported(target(), "badblocks", "512"), "96\n97\n98\n99\n100\n101\n");
}

TEST_F(DefectListTest, LogicalSectorsFollowTheNumbersTheFormatGaveTheSlots) {
    // velta lays the sectors down with interleave 3 and head skew 2.
    velta_test::VeltaRun velta({"--cylinders", "3", "--heads", "3", "--unformatted", "--no-defects"});
    // The machine starts unformatted, so the sector numbers found afterwards are the ones velta
    // laid down.
    velta.run({"0", "3", "3", "17", "3", "306", "2"}, velta_test::accept_dialog() + "\r\r");
    const json track = velta.track(1, 2);
    const int sector_in_slot_4 = track["slots"][4]["sector"];
    // In plain order slot 4 holds sector 5. If it did here as well, an import that wrongly went by
    // slot position would pass this test too.
    ASSERT_NE(sector_in_slot_4, 5) << "the interleave must move the sector away from slot 4";
    // Logical numbers start at 0 and sector numbers at 1, hence the - 1. Cylinder 1, head 2 of a
    // drive with three heads starts at logical sector (1 * 3 + 2) * 17 = 85.
    const int logical = (1 * 3 + 2) * 17 + sector_in_slot_4 - 1;

    ProgramResult r = imported(velta.machine(), "badblocks", std::to_string(logical) + "\n", "512");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const json defects = json::parse(test_support::sim_tool(velta.machine(), {"--json", "defects", "list"}))["defects"];
    ASSERT_EQ(defects.size(), 1u);
    EXPECT_EQ(defects[0]["cylinder"], 1);
    EXPECT_EQ(defects[0]["head"], 2);
    int slot_bytes = 0;
    const std::string shown = test_support::sim_tool(velta.machine(), {"track", "1", "2"});
    // The slot length is read from the tool's own display, as this drive was laid out by velta and
    // not by SMALL_DRIVE's settings.
    ASSERT_EQ(std::sscanf(shown.c_str(), "cylinder 1 head 2: 17 slots of %d bytes", &slot_bytes), 1) << shown;
    // The import must find slot 4 through the sector number in its ID, and put the flaw at the
    // first byte of the data there.
    EXPECT_EQ(defects[0]["byte"], 4 * slot_bytes + 46);
    // The way back has to give the same logical number, so export and import agree on the
    // numbering.
    EXPECT_EQ(exported(velta.machine(), "badblocks", "512"), std::to_string(logical) + "\n");
}

TEST_F(DefectListTest, AnImportedSectorCannotBeRead) {
    vex_test::VexRun vex({"--cylinders", "3", "--heads", "2", "--sectors", "17", "--no-defects", "--chip", "8450"});
    // Logical sector 20 is (0 * 2 + 1) * 17 + 4 - 1.
    ASSERT_EQ(imported(vex.machine(), "badblocks", "20\n", "512").exit_status, 0);  // cylinder 0, head 1, sector 4
    // The second read is of the neighbouring sector. No line may mention it, which shows that the
    // imported flaw stays within its own sector.
    const auto result = vex.run({{"a.cmd", "c:0;h:1;s:4;r\nc:0;h:1;s:5;r\n"}});
    EXPECT_NE(result.output.find("r ERROR at C:  0 S: 4 H:1 - Uncorrectable-Data"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("S: 5 H:1"), std::string::npos) << result.output;
}

// One refused list and the error it must cause.
struct BadList {
    const char* format;
    const char* list;
    const char* message;  // part of the error
};

TEST_F(DefectListTest, ABadLineIsNamedAndNothingIsImported) {
    const BadList cases[] = {
        {"label", "# maker's list\n0 0 100 8\n1 1 200\n", "line 3: expected four numbers"},
        {"label", "0 0 100 8\n0,,1 100 8\n", "line 2: an empty field"},
        {"label", "0 0 x100 8\n", "line 1: 'x100' is not a number"},
        {"label", "3 0 100 8\n", "line 1: cylinder 3 is outside the drive (3 cylinders)"},
        {"label", "0 2 100 8\n", "line 1: head 2 is outside the drive"},
        {"label", "0 1 20833 8\n", "line 1: byte 20833 from the index lies past the end of the track"},
        {"label", "0 1 20 0\n", "line 1: a length of 0 bits"},
        {"badblocks", "4\n51\n", "line 2: block 51 lies outside the drive (it has 51 blocks of 1024 bytes)"},
        {"badblocks", "4\n-1\n", "line 2: expected one block number"},
        {"badblocks", "4 5\n", "line 1: expected one block number"},
        {"ddrescue", "# only comments\n", "no current-position line"},
        {"ddrescue", "0x0 +\n0x0 0x200 -\n0x400 0x200 -\n", "line 3: the range at 0x00000400 does not follow"},
        {"ddrescue", "0x0 + 1\n0x0 0x200 x\n", "line 2: expected a range"},
        {"ddrescue", "0x0 + 1\n0x0 0xCA00 +\n0xCA00 0x400 -\n",
         "line 3: the bad range 0x0000CA00 to 0x0000CE00 lies outside"},
    };
    // Gives the machine a defect of its own, so that a refused import that emptied the list would
    // also be noticed.
    add_defect(target(), {"--cylinder", "0", "--head", "0", "--byte", "9", "--bits", "1"});
    const std::string before = test_support::read_file(target() + "/machine.toml");
    for (const BadList& c : cases) {
        ProgramResult r = imported(target(), c.format, c.list);
        EXPECT_EQ(r.exit_status, 1) << c.format << ": " << c.list;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.format << ": " << r.errors;
        EXPECT_NE(r.errors.find("nothing imported"), std::string::npos) << r.errors;
    }
    // One comparison after the loop is enough: all the cases use the same machine, so a change
    // made by one of them would still show here, unless a later case undid it.
    EXPECT_EQ(test_support::read_file(target() + "/machine.toml"), before);
}

// What an import reads from outside is bounded while it is read: a file or
// standard input past the bound (/dev/zero, an endless pipe) is refused
// once it passes it, within a memory it would otherwise exhaust; a
// directory is no list.
TEST_F(DefectListTest, AnImportReadsABoundedListAndNoDirectory) {
    const std::string before = test_support::read_file(target() + "/machine.toml");
    // 16777216 bytes is 16 MiB. The text follows the name of the source, so each message must say
    // which input was too long.
    const std::string bound = " holds more than 16777216 bytes, the most an import reads; nothing imported";
    // Filled with well-formed lines to just over 17 MiB, so that its size is the reason for the
    // refusal and not its content.
    std::string long_list;
    while (long_list.size() <= (17u << 20)) long_list += "0 0 100 8\n";
    struct Source {
        const char* name;
        std::string file;
        std::string input;
        std::string message;
    };
    const Source sources[] = {
        {"/dev/zero", "/dev/zero", "", "/dev/zero" + bound},
        {"a long list on standard input", "-", long_list, "standard input" + bound},
        {"a directory", dir.path(), "", dir.path() + " is a directory, not a list; nothing imported"},
    };
    test_support::ChildLimits limits;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves far more address space than this for its shadow memory, so a
    // program built with it could not start under the limit. Other builds get 256 MiB, well above
    // the 16 MiB bound but too little for reading on without end.
    limits.address_space = 256u << 20;
#endif
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        test_support::RunOptions options;
        options.args = {"--machine", target(), "defects", "import", source.file, "--format", "label"};
        options.input = source.input;
        const ProgramResult r = test_support::run_limited("cv4900-sim", options, limits);
        EXPECT_EQ(r.exit_status, 1) << r.errors.substr(0, 300);
        // Compares all of standard error, so a second message or a report of exhausted memory
        // fails the test as well.
        EXPECT_EQ(r.errors, "cv4900-sim: " + source.message + "\n");
        EXPECT_EQ(test_support::read_file(target() + "/machine.toml"), before);
    }

    // An endless pipe: the import stops reading and ends; the writer then
    // finds the pipe closed.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    // The child must not keep a write end of its own, or it would not see the end of its input
    // once the test closes the other one.
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("pipe.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = test_support::spawn_program(
        "cv4900-sim", {"--machine", target(), "defects", "import", "-", "--format", "label"}, {}, actions);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the sole read end. If the test kept this one open, its writes would not
    // fail when the import ends but block on a full pipe.
    close(pipe_ends[0]);
    ASSERT_GT(pid, 0);
    // Writing to a closed pipe would otherwise kill the test program; ignored, the signal leaves
    // write to return -1, which ends the loop. This comes after the spawn because an ignored
    // signal stays ignored in a program started later.
    const auto old_handler = signal(SIGPIPE, SIG_IGN);
    // Blank lines are allowed in a list, so these bytes give the import no cause to stop except
    // their number.
    const std::string chunk(65536, '\n');
    // Counts whole chunks even if a write was partial, so it may be a little above what went
    // through. The loop's cap of 64 MiB ends the test even if the import reads on.
    std::size_t written = 0;
    while (written < (64u << 20) && write(pipe_ends[1], chunk.data(), chunk.size()) > 0) written += chunk.size();
    // Must come before waitpid: an import that is still reading then finds the end of its input
    // and exits, where it would otherwise wait for ever.
    close(pipe_ends[1]);
    signal(SIGPIPE, old_handler);
    int status = 0;
    waitpid(pid, &status, 0);
    // Staying under the cap means that a write failed, so the import had closed its end of the
    // pipe.
    EXPECT_LT(written, 64u << 20) << "the import read on past its bound";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(test_support::read_file(dir.file("pipe.err")), "cv4900-sim: standard input" + bound + "\n");
    EXPECT_EQ(test_support::read_file(target() + "/machine.toml"), before);
}

TEST_F(DefectListTest, ListsTakeCommentsBlanksCommasAndRepeats) {
    // Mixes commas, spaces, tabs, CRLF line ends, an empty line and a comment after the numbers.
    // The first two entries name the same flaw.
    const std::string label =
        "# CYL HEAD BFI LEN\r\n\r\n  2, 1 ,300,16   # end of the drive\r\n2 1 300 16\n1\t0\t20\t4\n";
    ProgramResult r = imported(target(), "label", label);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    // A repeat within the list is dropped without being counted; "already listed" is for defects
    // the machine had before the import.
    EXPECT_EQ(r.output, "2 defects added, 0 already listed\n");
    // Block 3 twice, and sector 7 twice through overlapping ranges.
    r = imported(target(), "badblocks", "3\n\n3\n", "512");
    EXPECT_EQ(r.output, "1 defect added, 0 already listed\n");
    // Sector 7 starts at 7 * 512 = 0xE00, and the two bad ranges each cover half of it, giving one
    // defect. The final good range runs far past the drive's end and is accepted, while a bad
    // range out there is refused.
    r = imported(target(), "ddrescue", "0 ?\n0 0xE00 +\n0xE00 0x100 -\n0xF00 0x100 -\n0x1000 0x7FFFFFFF +\n");
    EXPECT_EQ(r.output, "1 defect added, 0 already listed\n") << r.errors;
    // The label's flaw at byte 300 of cylinder 2 head 1 lies in the data of
    // its slot 0 (logical sector 85), the one at byte 20 in a gap.
    EXPECT_EQ(exported(target(), "badblocks", "512"), "3\n7\n85\n");
}

TEST_F(DefectListTest, DdrescuelogReadsOurMapfilesAndWritesOnesWeImport) {
    add_flaws();
    const std::string mapfile = dir.file("drive.map");
    test_support::write_file(mapfile, exported(source(), "ddrescue"));
    auto [untried, untried_status] = shell("ddrescuelog -t " + mapfile);
    EXPECT_EQ(untried_status, 0) << untried;
    EXPECT_NE(untried.find("current status: copying"), std::string::npos) << untried;
    // Nothing has been read yet: 102 * 512 = 52224 bytes in a single untried area.
    EXPECT_NE(untried.find("non-tried:    52224 B,  in      1 area(s)"), std::string::npos) << untried;

    vex(source());
    test_support::write_file(mapfile, exported(source(), "ddrescue"));
    auto [summary, summary_status] = shell("ddrescuelog -t " + mapfile);
    EXPECT_EQ(summary_status, 0) << summary;
    // Finished means that no sector is left to try; the two bad ones do not prevent it. They make
    // up 2 * 512 = 1024 bytes, which leaves 51200 rescued.
    EXPECT_NE(summary.find("current status: finished"), std::string::npos) << summary;
    EXPECT_NE(summary.find("rescued:    51200 B,  in      2 area(s)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("bad-sector:     1024 B,  in      2 area(s)"), std::string::npos) << summary;
    // Blocks of 512 bytes make ddrescuelog's block numbers the same as logical sectors.
    auto [blocks, blocks_status] = shell("ddrescuelog -l- -b 512 " + mapfile);
    EXPECT_EQ(blocks_status, 0);
    EXPECT_EQ(blocks, "39\n101\n");

    test_support::write_file(dir.file("blocks"), "5\n60\n101\n");
    const std::string created = dir.file("created.map");
    // Of the two types after the option, the blocks listed on standard input get the first, "-",
    // and the rest the second, "+".
    auto [made, made_status] = shell("ddrescuelog --create-mapfile=-+ -b 512 " + created + " < " + dir.file("blocks"));
    ASSERT_EQ(made_status, 0) << made;
    ProgramResult r = tool(target(), {"defects", "import", created, "--format", "ddrescue"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(exported(target(), "badblocks", "512"), "5\n60\n101\n");
}

TEST_F(DefectListTest, ATracksExportFeedsVexAndVelta) {
    vex_test::VexRun vex({"--cylinders", "4", "--heads", "2", "--no-defects"});
    add_defect(vex.machine(), {"--cylinder", "3", "--head", "1", "--byte", "700", "--bits", "9"});
    add_defect(vex.machine(), {"--cylinder", "1", "--head", "0", "--byte", "70", "--bits", "9"});
    const std::string tracks = exported(vex.machine(), "tracks");
    // The tracks come out in order of cylinder, although cylinder 3 was added first.
    EXPECT_EQ(tracks, "1,0\n3,1\n");
    test_support::write_file(vex.dir.file("bad.txt"), tracks);
    const auto listed = vex.run({{"a.cmd", "bt:bad.txt\nbtlist\n"}});
    // vex reads the exported file as it is, and its own listing shows both pairs.
    EXPECT_NE(listed.output.find("Bad Tracks\n\n  C:001  H:0\n  C:003  H:1\n"), std::string::npos) << listed.output;

    // velta takes the pairs at its bad-block entry, each number ended by
    // Enter: the file with its commas turned into line ends.
    velta_test::VeltaRun velta({"--cylinders", "4", "--heads", "2", "--no-defects"});
    // Turns "1,0" and "3,1" into the numbers 1, 0, 3, 1, each on its own line. The drive made for
    // velta has no defects, so the flags seen later come from these keys.
    std::string keys = tracks;
    std::replace(keys.begin(), keys.end(), ',', '\n');
    velta.run({"0", "4", "2", "17", "3", "306", "1"},
              velta_test::accept_dialog() + "b\r" + "n" + keys + velta_test::ESC + "\r");
    // Track 1/1 is not in the list and checks that its neighbour on the same cylinder did not get
    // flagged too.
    for (auto [cylinder, head, bad] : {std::tuple{1, 0, true}, {3, 1, true}, {1, 1, false}}) {
        const json track = velta.track(cylinder, head);
        EXPECT_EQ(track["slots"][0]["flag"], bad ? 0x80 : 0) << cylinder << "/" << head;
    }
}

TEST_F(DefectListTest, ATracksExportKeepsFiftyAndNamesTheRest) {
    test_support::make_machine(source(), {"--cylinders", "30", "--heads", "2", "--no-defects"});
    // 26 cylinders of 2 heads make 52 flawed tracks, two more than the list holds.
    for (int c = 0; c < 26; ++c)
        for (int h = 0; h < 2; ++h)
            add_defect(source(),
                       {"--cylinder", std::to_string(c), "--head", std::to_string(h), "--byte", "5", "--bits", "2"});
    // Called through tool because the warning on standard error is needed, which exported does not
    // return.
    ProgramResult r = tool(source(), {"defects", "export", "--format", "tracks"});
    // Leaving tracks out is a warning and not a failure, so the 50 that fit can still be used.
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 50);
    // The first 50 in order are kept, cylinders 0 to 24, so the two heads of cylinder 25 are the
    // ones named as left out.
    EXPECT_EQ(r.output.substr(r.output.size() - 5), "24,1\n");
    EXPECT_EQ(r.errors,
              "cv4900-sim: 52 tracks are affected, more than the 50 a bad-track list holds; left out: 25,0 25,1\n");
}

TEST_F(DefectListTest, SectorListsNeedAFormattedDrive) {
    test_support::make_machine(target(), {"--cylinders", "2", "--heads", "1", "--unformatted"});
    // Both formats count in logical sectors, which come from the numbers a format writes into the
    // slots.
    for (const char* format : {"badblocks", "ddrescue"}) {
        ProgramResult r = tool(target(), {"defects", "export", "--format", format});
        EXPECT_EQ(r.exit_status, 1) << format;
        EXPECT_NE(r.errors.find("no logical sectors"), std::string::npos) << r.errors;
    }
    // A track list needs cylinder and head alone, so the same drive exports one without error. It
    // is empty here.
    EXPECT_EQ(exported(target(), "tracks"), "");
}

}  // namespace
