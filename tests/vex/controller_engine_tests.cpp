// SPDX-License-Identifier: MIT
// The command engine end to end: single controller commands from a command
// file against the simulated board, their console output at each report
// level, the errors they count, where their data lands in the buffers and
// what they leave on the drive.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::printed_by_line;
using vex_test::sim_json;
using vex_test::VexRun;

std::string sector_data(const VexRun& r, int cylinder, int head, int sector) {
    return sim_json(r, {"sector", std::to_string(cylinder), std::to_string(head), std::to_string(sector)})["data"];
}

// The bytes of a hexadecimal dump, in order.
std::vector<int> dump_bytes(const std::string& text) {
    std::vector<int> bytes;
    std::istringstream lines(text);
    std::string line;
    static const std::regex dump_line("^[0-9a-f]{4}   ");
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, dump_line)) continue;
        std::istringstream fields(line.substr(7, line.find(" '") - 7));
        std::string field;
        while (fields >> field) bytes.push_back(std::stoi(field, nullptr, 16));
    }
    return bytes;
}

// A defect of `bits` bits in the given field of slot 0 of a track.
std::vector<std::string> defect(int cylinder, int head, const char* field, int bits) {
    return {"defects", "add", "--cylinder", std::to_string(cylinder), "--head", std::to_string(head), "--slot", "0",
            "--field", field, "--bits",     std::to_string(bits)};
}

struct CommandCase {
    const char* label;
    std::vector<std::vector<std::string>> drive_setup;  // cv4900-sim commands before the run
    std::string setup;                                  // line 1: settings for the command
    std::string command;                                // line 2: the command
    std::string expected;                               // what line 2 prints
};

class SingleCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SingleCommand, PrintsExactly) {
    const CommandCase& c = GetParam();
    VexRun r;
    for (const auto& args : c.drive_setup) test_support::sim_tool(r.machine(), args);
    const auto result = r.run({{"a.cmd", c.setup + "\n" + c.command + "\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(printed_by_line(result.output, 2, c.command), c.expected);
}

const std::string IDNF_37 = "read ERROR at C:  0 S:37 H:0 - ID-Not-Found \n";

INSTANTIATE_TEST_SUITE_P(
    Commands, SingleCommand,
    ::testing::Values(
        CommandCase{"ReadNormal", {}, "lognorm", "read", "read\n512 Data Bytes Read\n"},
        CommandCase{"ReadErrorsOnly", {}, "logerr", "read", ""},
        CommandCase{"WriteNormal", {}, "lognorm", "w", "w\n512 Data Bytes Written\n"},
        CommandCase{"WriteErrorsOnly", {}, "logerr", "w", ""},
        CommandCase{"ReadLongOfTwoBlocks", {}, "b:2", "rl", "rl\n1038 Data Bytes Read\n"},
        CommandCase{"WriteOfThreeBlocks", {}, "b:3", "write", "write\n1536 Data Bytes Written\n"},
        CommandCase{"Verify", {}, "lognorm", "rv", "rv\n"}, CommandCase{"Seek", {}, "lognorm", "seek:3", "seek\n"},
        CommandCase{"Recalibrate", {}, "lognorm", "t0", "t0\n"},
        CommandCase{"Diagnostic", {}, "lognorm", "diag", "diag\n"},
        CommandCase{"DriveParameters", {}, "heads:9,sectors:36", "idc", "idc\n"},
        CommandCase{"FormatTrack", {}, "c:1", "ft", "format.track\n512 Data Bytes Written\n"},
        CommandCase{"FormatBadTrackUsesTheFormatName", {}, "c:1", "fbt", "format.track\n512 Data Bytes Written\n"},
        CommandCase{"MissingSectorNormal", {}, "s:37", "read", "read\n512 Data Bytes Read\n" + IDNF_37},
        CommandCase{"MissingSectorErrorsOnly", {}, "logerr,s:37", "read", IDNF_37},
        CommandCase{"MissingDataMark",
                    {defect(1, 2, "dam", 8)},
                    "c:1,h:2,s:1",
                    "read",
                    "read\n512 Data Bytes Read\nread ERROR at C:  1 S: 1 H:2 - DAM-Not-Found \n"},
        CommandCase{"UncorrectableBurst",
                    {defect(1, 2, "data", 12)},
                    "logerr,c:1,h:2,s:1",
                    "read",
                    "read ERROR at C:  1 S: 1 H:2 - Uncorrectable-Data \n"},
        CommandCase{"CorrectedReadIsQuietWhileStatisticsWillReread",
                    {defect(1, 2, "data", 3)},
                    "c:1,h:2,s:1",
                    "read",
                    "read\n512 Data Bytes Read\n"},
        CommandCase{"CorrectedReadIsReportedWithoutRereads",
                    {defect(1, 2, "data", 3)},
                    "sret:0,c:1,h:2,s:1",
                    "read",
                    "read\nCorrected Data ERROR at C:  1 S: 1 H:2\n512 Data Bytes Read\n"},
        CommandCase{"CorrectedReadErrorsOnly",
                    {defect(1, 2, "data", 3)},
                    "logerr,sret:0,c:1,h:2,s:1",
                    "read",
                    "Corrected Data ERROR at C:  1 S: 1 H:2\n"},
        CommandCase{"WriteLongLeavesTheBufferUnpatterned", {}, "wl", "pat", "Current Data Pattern is:  0\n"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.label); });

// The whole logall transcript of a read and a failing read, with the poll
// counts masked: they measure the simulated board's timing, not the
// engine.
TEST(CommandEngine, LogallShowsEveryPhaseWithItsStatusHistory) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "logall\nread\nw\ns:37,read\n"}});
    const auto masked = [&](int number, const std::string& line) {
        return std::regex_replace(printed_by_line(result.output, number, line), std::regex("@[ 0-9]{4}[0-9] "),
                                  "@##### ");
    };
    EXPECT_EQ(masked(2, "read"),
              "read\n"
              "\nCommand Output Start\n"
              "\nCommand Output Done\n"
              "   3 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "80 - @#####  busy\n"
              "58 - @#####  ready seek-complete drq\n"
              "Read Data Start\n"
              "   2 Status State(s)\n"
              "58 - @#####  ready seek-complete drq\n"
              "50 - @#####  ready seek-complete\n"
              "Read Data Done\n"
              "Status Start\n"
              "   1 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "Status Done\n");
    // The write phase prints its closing marker before its history.
    EXPECT_EQ(masked(3, "w"),
              "w\n"
              "\nCommand Output Start\n"
              "\nCommand Output Done\n"
              "   2 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "58 - @#####  ready seek-complete drq\n"
              "Data Write Start\n"
              "Data Write Done\n"
              "   3 Status State(s)\n"
              "58 - @#####  ready seek-complete drq\n"
              "80 - @#####  busy\n"
              "50 - @#####  ready seek-complete\n"
              "Status Start\n"
              "   1 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "Status Done\n");
    EXPECT_EQ(masked(4, "s:37,read"),
              "read\n"
              "\nCommand Output Start\n"
              "\nCommand Output Done\n"
              "   3 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "80 - @#####  busy\n"
              "59 - @#####  ready seek-complete drq error\n"
              "Read Data Start\n"
              "   2 Status State(s)\n"
              "59 - @#####  ready seek-complete drq error\n"
              "51 - @#####  ready seek-complete error\n"
              "Read Data Done\n"
              "Status Start\n" +
                  IDNF_37 +
                  "   1 Status State(s)\n"
                  "51 - @#####  ready seek-complete error\n"
                  "Status Done\n");
    // Poll counts restart with every command: its first status read is 1.
    EXPECT_NE(printed_by_line(result.output, 4, "s:37,read").find("50 - @    1  ready"), std::string::npos);
}

// The CV8450 shows command-in-progress from the command write to the end of
// the command, through the busy and the data phases; the idle status
// before and after has no such bit.
TEST(CommandEngine, LogallShowsTheCv8450CommandInProgress) {
    VexRun r({"--cylinders", "4", "--no-defects", "--chip", "8450"});
    const auto result = r.run({{"a.cmd", "chip:8450\nlogall\nread\nsr\n"}});
    const std::string read =
        std::regex_replace(printed_by_line(result.output, 3, "read"), std::regex("@[ 0-9]{4}[0-9] "), "@##### ");
    EXPECT_EQ(read,
              "read\n"
              "\nCommand Output Start\n"
              "\nCommand Output Done\n"
              "   3 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "82 - @#####  busy command-in-progress\n"
              "5a - @#####  ready seek-complete drq command-in-progress\n"
              "Read Data Start\n"
              "   2 Status State(s)\n"
              "5a - @#####  ready seek-complete drq command-in-progress\n"
              "50 - @#####  ready seek-complete\n"
              "Read Data Done\n"
              "Status Start\n"
              "   1 Status State(s)\n"
              "50 - @#####  ready seek-complete\n"
              "Status Done\n");
    EXPECT_EQ(printed_by_line(result.output, 4, "sr"), "Status:50   ready seek-complete\n");
}

// The CV8430 never sets the bit, whatever vex's chip setting names.
TEST(CommandEngine, Cv8430NeverShowsCommandInProgress) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "chip:8450\nlogall\nread\nw\n"}});
    EXPECT_EQ(result.output.find("command-in-progress"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("80 - @"), std::string::npos) << result.output;
}

// Drive 1 on a one-drive machine: nothing answers the select, so the
// status shows neither ready nor seek complete, every drive command is
// refused as aborted, and the seek test's bounded wait for a settled drive
// gives up with its message instead of hanging. Drive 0 still works after.
TEST(CommandEngine, MissingDriveRefusesCommandsWithoutHanging) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "drive:1\nread\nsr\nw\nst\ndrive:0\nread\n"}});
    EXPECT_EQ(printed_by_line(result.output, 2, "read"),
              "read\n0 Data Bytes Read\nread ERROR at C:  0 S: 1 H:0 - Aborted-Command \n");
    EXPECT_EQ(printed_by_line(result.output, 3, "sr"), "Status: 1   error\nError Register\n Aborted-Command \n");
    EXPECT_EQ(printed_by_line(result.output, 4, "w"),
              "w\n0 Data Bytes Written\nw ERROR at C:  0 S: 1 H:0 - Aborted-Command \n");
    EXPECT_EQ(printed_by_line(result.output, 5, "st"), "seek ERROR - Controller Timeout\n\n");
    EXPECT_EQ(printed_by_line(result.output, 7, "read"), "read\n512 Data Bytes Read\n");
}

// On a two-drive machine vex's drive setting picks the drive: a pattern
// written on drive 1 is on drive 1's media only, and a write test there
// leaves drive 0 untouched.
TEST(CommandEngine, DriveOneReachesOnlyDriveOnesMedia) {
    VexRun r({"--cylinders", "4", "--no-defects", "--drives", "2"});
    const auto result = r.run({{"a.cmd", "drive:1\nc:2,h:1,s:3,pat:5,w\ndrive:0\nc:3,sk\ndrive:1\nc:2,read\n"}});
    EXPECT_EQ(printed_by_line(result.output, 6, "c:2,read"), "read\n512 Data Bytes Read\n");
    EXPECT_EQ(sim_json(r, {"--drive", "1", "sector", "2", "1", "3"})["data"].get<std::string>().substr(0, 8),
              "a5a5a5a5");
    EXPECT_EQ(sim_json(r, {"sector", "2", "1", "3"})["data"], std::string(1024, '0'));
}

TEST(CommandEngine, ErrorsAreCountedByKind) {
    VexRun r;
    test_support::sim_tool(r.machine(), defect(1, 2, "data", 3));
    test_support::sim_tool(r.machine(), defect(2, 0, "dam", 8));
    const auto result = r.run({{"a.cmd", "logerr,s:37,read,read\nc:1,h:2,s:1,read\nc:2,h:0,read\nes\n"}});
    EXPECT_EQ(printed_by_line(result.output, 4, "es"),
              "\n4   Errors and   0 Retries\n"
              "The Following Controller ERRORS Were Encountered\n\n"
              "  2 -  ID-Not-Found \n"
              "  1 -  DAM-Not-Found \n"
              "  1 -  Data-Corrected \n"
              "After Reading   4 Sectors and Writing   0 Sectors\n");
}

TEST(CommandEngine, ErrorStopWaitsForEnterEvenWhileAFileRuns) {
    VexRun r;
    // The stop takes the first typed line; the second reaches interactive
    // mode as a command.
    const auto result = r.run({{"a.cmd", "stop,s:37,logerr,read,heads\n"}}, "list\nsectors\n");
    EXPECT_EQ(result.output, vex_test::file_run(vex_test::echoed(1, "stop,s:37,logerr,read,heads",
                                                                 IDNF_37 + "read ERROR at C:  0 S:37 H:0 - "
                                                                           "\nError Stop - Press Enter to Resume\n"
                                                                           "Heads/Drive:  9\n")) +
                                 vex_test::echoed(1, "sectors", "Sectors/Track: 36\n"));
}

TEST(CommandEngine, CorrectedReadStopsWhenStopOnErrorIsSet) {
    VexRun r;
    test_support::sim_tool(r.machine(), defect(1, 2, "data", 3));
    const auto result = r.run({{"a.cmd", "logerr,stop,c:1,h:2,s:1\nread\n"}}, "\n");
    EXPECT_EQ(printed_by_line(result.output, 2, "read"),
              "Corrected Data ERROR at C:  1 S: 1 H:2\n\nError Stop - Press Enter to Resume\n");
}

// A correctable burst in the data of one slot (slot k holds sector k + 1).
std::vector<std::string> data_burst_in_slot(int cylinder, int head, int slot) {
    return {"defects",    "add",
            "--cylinder", std::to_string(cylinder),
            "--head",     std::to_string(head),
            "--slot",     std::to_string(slot),
            "--field",    "data",
            "--bits",     "3"};
}

struct CorrectedBlockCase {
    const char* label;
    int head;             // of the corrected sector, on cylinder 1
    int slot;             // of the corrected sector
    std::string setup;    // address, block count and report settings of the read
    std::string printed;  // what the read prints
    int board_sectors;    // sectors the board read: the command ends at the corrected one
};

class CorrectedBlock : public ::testing::TestWithParam<CorrectedBlockCase> {};

// Wherever the corrected sector lies in a multi-block read, the corrected-
// data line names it, the run counts one error and one Data-Corrected for
// the command, the bytes read are those of the blocks before it (or of the
// corrected block itself when it comes first), and the board read no
// sector past it.
TEST_P(CorrectedBlock, IsNamedAndCountedOnce) {
    const CorrectedBlockCase& c = GetParam();
    VexRun r;
    test_support::sim_tool(r.machine(), data_burst_in_slot(1, c.head, c.slot));
    const auto result = r.run({{"a.cmd", "zero\nc:1,h:2," + c.setup + "\nr\nes\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(printed_by_line(result.output, 3, "r"), "r\n" + c.printed);
    const std::string blocks = c.setup.substr(c.setup.find("b:") + 2, 1);
    EXPECT_EQ(printed_by_line(result.output, 4, "es"),
              "\n1   Errors and   0 Retries\n"
              "The Following Controller ERRORS Were Encountered\n\n"
              "  1 -  Data-Corrected \n"
              "After Reading   " +
                  blocks + " Sectors and Writing   0 Sectors\n");
    const auto info = sim_json(r, {"info"});
    EXPECT_EQ(info["commands"].value("0x20", 0), 1);
    EXPECT_EQ(info["sectors_read"], c.board_sectors);
}

std::string corrected_at(int sector, int head, int bytes_read) {
    char text[96];
    std::snprintf(text, sizeof text, "Corrected Data ERROR at C:  1 S:%2d H:%d\n%d Data Bytes Read\n", sector, head,
                  bytes_read);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CorrectedBlock,
    ::testing::Values(
        CorrectedBlockCase{"FirstOfTwoFromSectorOne", 2, 0, "s:1,b:2,sret:0", corrected_at(1, 2, 512), 1},
        CorrectedBlockCase{"FirstOfTwoFromSectorTwo", 2, 1, "s:2,b:2,sret:0", corrected_at(2, 2, 512), 1},
        CorrectedBlockCase{"SecondOfTwo", 2, 1, "s:1,b:2,sret:0", corrected_at(2, 2, 512), 2},
        CorrectedBlockCase{"SecondOfThree", 2, 1, "s:1,b:3,sret:0", corrected_at(2, 2, 512), 2},
        CorrectedBlockCase{"ThirdOfThree", 2, 2, "s:1,b:3,sret:0", corrected_at(3, 2, 1024), 3},
        CorrectedBlockCase{"FirstOfThreeInTheMiddle", 2, 17, "s:18,b:3,sret:0", corrected_at(18, 2, 512), 1},
        CorrectedBlockCase{"SecondOfThreeInTheMiddle", 2, 17, "s:17,b:3,sret:0", corrected_at(18, 2, 512), 2},
        CorrectedBlockCase{"BeforeTheTrackEndFirstOfTwo", 2, 34, "s:35,b:2,sret:0", corrected_at(35, 2, 512), 1},
        CorrectedBlockCase{"BeforeTheTrackEndSecondOfThree", 2, 34, "s:34,b:3,sret:0", corrected_at(35, 2, 512), 2},
        CorrectedBlockCase{"TrackEndFirstOfTwo", 2, 35, "s:36,b:2,sret:0", corrected_at(36, 2, 512), 1},
        CorrectedBlockCase{"TrackEndSecondOfTwo", 2, 35, "s:35,b:2,sret:0", corrected_at(36, 2, 512), 2},
        CorrectedBlockCase{"TrackEndThirdOfThree", 2, 35, "s:34,b:3,sret:0", corrected_at(36, 2, 1024), 3},
        CorrectedBlockCase{"NextHeadSecondOfThree", 3, 0, "s:36,b:3,sret:0", corrected_at(1, 3, 512), 2},
        CorrectedBlockCase{"LaterBlockQuietWhileStatisticsWillReread", 2, 1, "s:1,b:3", "512 Data Bytes Read\n", 2},
        CorrectedBlockCase{"LaterBlockStopsWhenStopOnErrorIsSet", 2, 1, "s:1,b:3,stop",
                           "Corrected Data ERROR at C:  1 S: 2 H:2\n\nError Stop - Press Enter to Resume\n"
                           "512 Data Bytes Read\n",
                           2}),
    [](const ::testing::TestParamInfo<CorrectedBlockCase>& info) { return std::string(info.param.label); });

// Each sector is written with ID logging on, so its first four bytes name
// it; a read of n blocks then shows where each block landed.
TEST(CommandEngine, UpTo36BlocksLieInOrderAndMoreShareTheFirstSlot) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "idon,b:40,w\nlogerr,b:1,r,du\nb:36,r,du\nb:40,r,du\n"}});

    const std::vector<int> one = dump_bytes(printed_by_line(result.output, 2, "logerr,b:1,r,du"));
    ASSERT_EQ(one.size(), 512u);
    EXPECT_EQ(std::vector<int>(one.begin(), one.begin() + 4), (std::vector<int>{0, 0, 0, 1}));

    const std::vector<int> many = dump_bytes(printed_by_line(result.output, 3, "b:36,r,du"));
    ASSERT_EQ(many.size(), 36u * 512u) << "read_count is 36 blocks";
    for (int k = 0; k < 36; ++k) {
        EXPECT_EQ(std::vector<int>(many.begin() + 512 * k, many.begin() + 512 * k + 4),
                  (std::vector<int>{0, 0, 0, k + 1}))
            << "block " << k;
    }

    // 40 blocks run over the end of head 0 onto sectors 1 to 4 of head 1;
    // every block overwrites the first slot, so the last one is left.
    const std::vector<int> forty = dump_bytes(printed_by_line(result.output, 4, "b:40,r,du"));
    ASSERT_EQ(forty.size(), 512u) << "read_count is one block";
    EXPECT_EQ(std::vector<int>(forty.begin(), forty.begin() + 4), (std::vector<int>{0, 0, 1, 4}));

    EXPECT_EQ(sector_data(r, 0, 0, 36).substr(0, 10), "0000002400");
    EXPECT_EQ(sector_data(r, 0, 1, 4).substr(0, 10), "0000010400");
    EXPECT_EQ(sector_data(r, 0, 1, 5).substr(0, 8), "00000000") << "no sector beyond the transfer is written";
}

TEST(CommandEngine, IdLoggingStampsEveryBlockOfAPlainWriteOnly) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "c:2,h:3,s:35,b:3,idon,w\nc:1,h:0,s:1,b:1,wl\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(sector_data(r, 2, 3, 35).substr(0, 8), "00020323");
    EXPECT_EQ(sector_data(r, 2, 3, 36).substr(0, 8), "00020324");
    EXPECT_EQ(sector_data(r, 2, 4, 1).substr(0, 8), "00020401") << "the stamp follows the board onto the next head";
    EXPECT_EQ(sector_data(r, 1, 0, 1).substr(0, 8), "00020323") << "write long sends the buffer as it stands";
}

TEST(CommandEngine, ReadLongBringsEachSectorWithItsCheckBytes) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "pat:3,b:2,w\nlogerr,rl,du\n"}});
    const std::vector<int> bytes = dump_bytes(printed_by_line(result.output, 2, "logerr,rl,du"));
    ASSERT_EQ(bytes.size(), 1038u);
    for (int sector = 1; sector <= 2; ++sector) {
        const nlohmann::json s = sim_json(r, {"sector", "0", "0", std::to_string(sector)});
        const std::string data = s["data"];
        const std::string check = s["check"];
        const int base = (sector - 1) * 519;
        char hex[3];
        std::string seen_data;
        for (int i = 0; i < 512; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[base + i]);
            seen_data += hex;
        }
        std::string seen_check;
        for (int i = 512; i < 519; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[base + i]);
            seen_check += hex;
        }
        EXPECT_EQ(seen_data, data) << "sector " << sector;
        EXPECT_EQ(seen_check, check) << "sector " << sector;
    }
}

// A write long of two blocks sends the second sector from 519 bytes into
// the buffer, after the first sector and its 7 check bytes: off a word
// boundary.
TEST(CommandEngine, WriteLongOfTwoBlocksSendsEachSectorFromItsPlace) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "pat:3,b:2,w\nc:1,wl\n"}});
    EXPECT_EQ(result.exit_status, 0);
    // Pattern 3 fills 1024 bytes with their own offsets; the rest of the
    // buffer stays zero.
    const auto expected = [](int from) {
        std::string hex;
        char two[3];
        for (int i = from; i < from + 512; ++i) {
            std::snprintf(two, sizeof two, "%02x", i < 1024 ? i & 0xFF : 0);
            hex += two;
        }
        return hex;
    };
    EXPECT_EQ(sector_data(r, 1, 0, 1), expected(0));
    EXPECT_EQ(sector_data(r, 1, 0, 2), expected(519));
}

TEST(CommandEngine, WriteAfterWriteLongSendsTheBufferUnchanged) {
    VexRun r;
    // Pattern 7 continues its random sequence at every fill, so a fresh
    // fill before the plain write would give sector 2 other data.
    r.run({{"a.cmd", "logerr,pat:7,wl\ns:2,w\n"}});
    EXPECT_EQ(sector_data(r, 0, 0, 2), sector_data(r, 0, 0, 1));
    EXPECT_NE(sector_data(r, 0, 0, 1), std::string(1024, '0'));
}

struct DelayCase {
    std::string line;
    std::string interactive;  // what interactive mode then runs
};

class EndOfCommandDelay : public ::testing::TestWithParam<DelayCase> {};

// A delay of n makes n - 1 key checks after the command; a waiting line is
// read and dropped by the first of them.
TEST_P(EndOfCommandDelay, KeyChecksTakeTheTypedLine) {
    VexRun r;
    const auto result = r.run({{"a.cmd", GetParam().line + "\n"}}, "heads\nsectors\n");
    EXPECT_EQ(result.output.substr(result.output.find("Interactive Mode\n\n* ")),
              "Interactive Mode\n\n* " + GetParam().interactive);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, EndOfCommandDelay,
    ::testing::Values(DelayCase{"logerr,delay:0,read", vex_test::echoed(1, "heads", "Heads/Drive:  9\n") +
                                                           vex_test::echoed(2, "sectors", "Sectors/Track: 36\n")},
                      DelayCase{"logerr,delay:1,read", vex_test::echoed(1, "heads", "Heads/Drive:  9\n") +
                                                           vex_test::echoed(2, "sectors", "Sectors/Track: 36\n")},
                      DelayCase{"logerr,delay:2,read", vex_test::echoed(1, "sectors", "Sectors/Track: 36\n")},
                      DelayCase{"logerr,delay:3,read,read", ""}));

TEST(CommandEngine, FormatSendsOneBlockAndKeepsTheBlockCount) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "b:8,c:1,ft\nb\n"}});
    EXPECT_EQ(printed_by_line(result.output, 2, "b"), "Blocks:  8\n");
    const nlohmann::json info = sim_json(r, {"info"});
    EXPECT_EQ(info["commands"]["0x50"], 1);
}

TEST(CommandEngine, RegisterDumpShowsTheTaskFileAndCountsTheErrorRegister) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "logerr,s:37,read\nlognorm:regs.log\nrtf\nes\n"}});
    const std::string dump = printed_by_line(result.output, 3, "rtf");
    const std::string task_file =
        "Last Command: 20\n\n"
        "6730 registers\n\n"
        "port 01h: 10 (err reg) ID-Not-Found \n"
        "port 02h:  1 (sector count)\n"
        "port 03h: 25 (sector)\n"
        "port 04h:  0 (cyl lo)\n"
        "port 05h:  0 (cyl hi)\n"
        "port 06h: a0 (sdh)\n"
        "port 07h: 51 (status) ready seek-complete error\n\n"
        "6740 registers\n\n";
    EXPECT_EQ(dump.substr(0, task_file.size()), task_file);
    EXPECT_TRUE(
        std::regex_match(dump.substr(task_file.size()), std::regex("port 08h: [ 0-9a-f]{2} \\(xfer_lo\\)\n"
                                                                   "port 09h: [ 0-9a-f]{2} \\(xfer_hi\\)\n"
                                                                   "port 0ah: [ 0-9a-f]{2} \\(plo\\)\n"
                                                                   "port 0bh: [ 0-9a-f]{2} \\(gap\\)\n"
                                                                   "port 0fh: [ 0-9a-f]{2} \\(6740 stat\\)\n\n\n")))
        << dump;
    EXPECT_NE(printed_by_line(result.output, 4, "es").find("  2 -  ID-Not-Found \n"), std::string::npos)
        << "the dump counts the error register once more";

    // The bit names go to the log as they are printed, ahead of its
    // register lines; the board registers stay on the console.
    EXPECT_EQ(r.file("regs.log").substr(0, 300).substr(0, r.file("regs.log").find("  4 es")),
              "  3 rtf\n\n"
              " ID-Not-Found  ready seek-complete error"
              "Last Command: 20\n"
              "Port 01h: 10 (err reg)\n"
              "port 02h:  1 (sector count)\n"
              "port 03h: 25 (sector)\n"
              "port 04h:  0 (cyl lo)\n"
              "port 05h:  0 (cyl hi)\n"
              "port 06h: a0 (sdh)\n"
              "port 07h: 51 (status)\n\n");
}

}  // namespace
