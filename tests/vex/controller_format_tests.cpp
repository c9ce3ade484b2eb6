// SPDX-License-Identifier: MIT
// Formatting and the bad-track list end to end: single tracks laid down
// with the interleave as the drive shows them, the list read from a file
// and from the keyboard, its two listings, and the whole-drive format with
// its two head sweeps and bad-track flags.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::commands_issued;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::printed_by_line;
using vex_test::VexRun;

// One sector position of a track as the simulated drive reports it. The tests compare whole
// vectors of these, so both the order around the track and the flag of each position count.
struct Slot {
    int flag = 0;
    int sector = 0;
    // Member-wise equality is what lets EXPECT_EQ compare two vectors of slots, sizes included.
    bool operator==(const Slot&) const = default;
};

// Reads the track back from the simulated drive through the sim tool instead of trusting what the
// program printed. A track that was not formatted gives an empty vector, which the start-cylinder
// test relies on.
std::vector<Slot> track_slots(const VexRun& r, int cylinder, int head) {
    const auto track = nlohmann::json::parse(
        test_support::sim_tool(r.machine(), {"track", std::to_string(cylinder), std::to_string(head), "--json"}));
    std::vector<Slot> slots;
    // Both keys must be in the tool's JSON: operator[] on a const object has no fallback for a
    // missing one.
    for (const auto& slot : track["slots"]) slots.push_back(Slot{slot["flag"], slot["sector"]});
    return slots;
}

// Builds the expected track from sector numbers in slot order, giving all of them the same flag,
// since a format here marks a whole track good or bad.
std::vector<Slot> slots_of(const std::vector<int>& sectors, int flag) {
    std::vector<Slot> slots;
    for (const int s : sectors) slots.push_back(Slot{flag, s});
    return slots;
}

// The label becomes the suffix of the test name, so it must be unique and hold only letters,
// digits or underscores. The settings are pasted in front of the format command and so need no
// trailing comma.
struct InterleaveCase {
    const char* label;
    std::string settings;
    std::vector<int> sectors;  // sector numbers of the slots, in track order
};

class FormatTrack : public ::testing::TestWithParam<InterleaveCase> {};

TEST_P(FormatTrack, LaysTheSlotsDownInInterleaveOrder) {
    const InterleaveCase& c = GetParam();
    VexRun r;
    // The settings, the address and ft share one command line and are worked through from left to
    // right, so ft has to come last to see the others.
    const auto result = r.run({{"a.cmd", c.settings + ",c:1,h:2,logerr,ft\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(track_slots(r, 1, 2), slots_of(c.sectors, 0));
}

// Example for i:2 with 4 sectors: sector 1 goes to slot 0 and sector 2 to slot 2. Sector 3 would
// land on slot 4, which wraps to the taken slot 0, so it moves on to slot 1, and sector 4 follows
// two further at slot 3. Read in slot order that is 1, 3, 2, 4.
INSTANTIATE_TEST_SUITE_P(
    Interleaves, FormatTrack,
    ::testing::Values(InterleaveCase{"Two", "i:2,sectors:4", {1, 3, 2, 4}},
                      InterleaveCase{"ZeroActsAsOne", "i:0,sectors:4", {1, 2, 3, 4}},
                      InterleaveCase{"NineNumbersFromZero", "i:9,sectors:5", {0, 1, 2, 3, 4}},
                      // Slot 40 wraps to the taken slot 0, so sector 9 goes to slot 1.
                      InterleaveCase{"FiveWrapsToTheFirstSlot",
                                     "i:5,sectors:36",
                                     {1,  9,  16, 23, 30, 2,  10, 17, 24, 31, 3,  11, 18, 25, 32, 4,  12, 19,
                                      26, 33, 5,  13, 20, 27, 34, 6,  14, 21, 28, 35, 7,  15, 22, 29, 36, 8}},
                      InterleaveCase{"DefaultElevenStepsByThreeFromZero",
                                     "i:11,sectors:36",
                                     {0, 12, 24, 1, 13, 25, 2, 14, 26, 3, 15, 27, 4,  16, 28, 5,  17, 29,
                                      6, 18, 30, 7, 19, 31, 8, 20, 32, 9, 21, 33, 10, 22, 34, 11, 23, 35}}),
    [](const ::testing::TestParamInfo<InterleaveCase>& info) { return std::string(info.param.label); });

TEST(FormatTrackFlags, BadTrackFormatFlagsEverySlotAndPlainFormatClearsThem) {
    VexRun r;
    // The interleave and track length set on the first line still hold on the second, which
    // changes only the head. Head 0 coming out with flag 0 shows that the bad-track flag does not
    // carry over from fbt to a later ft.
    r.run({{"a.cmd", "logerr,i:1,sectors:4,c:2,h:1,fbt\nc:2,h:0,ft\n"}});
    EXPECT_EQ(track_slots(r, 2, 1), slots_of({1, 2, 3, 4}, 0x80));
    EXPECT_EQ(track_slots(r, 2, 0), slots_of({1, 2, 3, 4}, 0));
}

TEST(FormatTrackFlags, TooManySectorsForTheTrackAreRefusedByTheBoard) {
    VexRun r;
    // Taken before the run, so the comparison holds whatever format the drive starts with.
    const auto before = track_slots(r, 1, 0);
    const auto result = r.run({{"a.cmd", "logerr,sectors:300,c:1,ft\n"}});
    EXPECT_NE(printed_by_line(result.output, 1, "logerr,sectors:300,c:1,ft").find("Aborted-Command"), std::string::npos)
        << result.output;
    EXPECT_EQ(track_slots(r, 1, 0), before) << "the track keeps its format";
}

// ---------------------------------------------------------------------------
// Bad-track list
// ---------------------------------------------------------------------------

const char* const MIXED_LIST =
    "5,1\n"
    "5,1;note\n"
    " 12 , 3\n"
    "123456,1\n"  // read as its first five digits, out of range
    "-1,0\n"      // passes the range check, matches no track
    "970,0\n"     // out of range with 969 cylinders
    "7\n"         // no comma: the list ends here
    "3,3\n";

// The duplicate 5,1 is kept twice, text after the head number is ignored, and so are blanks around
// the numbers. The listing pads cylinders to three characters with the minus sign counted, hence
// -01.
TEST(BadTrackList, MixedFileKeepsTheGoodLinesAndStopsAtTheFirstWithoutAComma) {
    VexRun r;
    test_support::write_file(r.dir.file("bad.txt"), MIXED_LIST);
    const auto result = r.run({{"a.cmd", "bt:bad.txt\nbtlist\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, "bt:bad.txt",
                                             "Cylinder or Head Out of Range - C:12345 H:1\n"
                                             "Cylinder or Head Out of Range - C:970 H:0\n") +
                                      echoed(2, "btlist",
                                             "Bad Tracks\n\n"
                                             "  C:005  H:1\n"
                                             "  C:005  H:1\n"
                                             "  C:012  H:3\n"
                                             "  C:-01  H:0\n")));
}

TEST(BadTrackList, LogListsTheTracksInItsOwnLayout) {
    VexRun r;
    test_support::write_file(r.dir.file("bad.txt"), "5,1\n12,3\n");
    r.run({{"a.cmd", "btlist\nlognorm:run.log\nbtlist\nbt:bad.txt\nbtlist\n"}});
    EXPECT_EQ(r.file("run.log"),
              "  3 btlist\n\nNo Bad Tracks\n"
              "  4 bt:bad.txt\n\n"
              "  5 btlist\n\nBad Tracks\n\n"
              " C:5    H:1\n"
              " C:12   H:3\n");
}

TEST(BadTrackList, AtMostFiftyLinesAreRead) {
    VexRun r;
    std::string list;
    // Cylinders count from 0, so the fiftieth line is 49,0: it must be listed, and 50,0 must not.
    for (int i = 0; i < 55; ++i) list += std::to_string(i) + ",0\n";
    test_support::write_file(r.dir.file("bad.txt"), list);
    const auto result = r.run({{"a.cmd", "bt:bad.txt\nbtlist\n"}});
    const std::string listing = printed_by_line(result.output, 2, "btlist");
    EXPECT_NE(listing.find("  C:049  H:0\n"), std::string::npos);
    EXPECT_EQ(listing.find("  C:050  H:0\n"), std::string::npos);
}

TEST(BadTrackList, AMissingFileIsReportedAndTheListStays) {
    VexRun r;
    test_support::write_file(r.dir.file("bad.txt"), "5,1\n");
    // The good file is loaded first, so the last listing shows that a failed open does not clear
    // the tracks already held.
    const auto result = r.run({{"a.cmd", "bt:bad.txt\nbt:nothere.txt\nbtlist\n"}});
    EXPECT_EQ(printed_by_line(result.output, 2, "bt:nothere.txt"), "Bad Track File Open Error - nothere.txt\n");
    EXPECT_EQ(printed_by_line(result.output, 3, "btlist"), "Bad Tracks\n\n  C:005  H:1\n");
}

TEST(BadTrackList, TypedListEndsAtAnEmptyLineAndTheNextLinesAreCommands) {
    VexRun r;
    // The second argument is the keyboard input. The empty line ends the list, and btlist is then
    // run as the first keyboard command, which is why its line number starts again at 1.
    const auto result = r.run({{"a.cmd", "bt\n"}}, "2,3\n4,5\n\nbtlist\n");
    EXPECT_EQ(result.output, file_run(echoed(1, "bt",
                                             "Enter Bad Tracks in the following manner\n"
                                             " cylinder separated from head by a comma\n"
                                             " ie:\t100,1  ( numbers in decimal )\n")) +
                                 echoed(1, "btlist", "Bad Tracks\n\n  C:002  H:3\n  C:004  H:5\n"));
}

// ---------------------------------------------------------------------------
// Whole-drive format
// ---------------------------------------------------------------------------

TEST(FormatDrive, SixteenHeadsInTwoSweepsWithARecalibrateBetween) {
    // The drive starts unformatted, so finding 36 slots on a track proves that this run reached
    // it. Two cylinders of 16 heads make 32 tracks: 32 dots, 32 format commands (0x50), and a
    // single recalibrate (0x10) between the sweeps.
    VexRun r({"--cylinders", "2", "--heads", "16", "--unformatted"});
    const auto result = r.run({{"a.cmd", "cyl:2,heads:16,c:0,fd\n"}});
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:2,heads:16,c:0,fd"), std::string(32, '.'));
    for (int cylinder = 0; cylinder < 2; ++cylinder) {
        for (int head = 0; head < 16; ++head) {
            EXPECT_EQ(track_slots(r, cylinder, head).size(), 36u) << "C" << cylinder << " H" << head;
        }
    }
    EXPECT_EQ(commands_issued(r, "0x50"), 32);
    EXPECT_EQ(commands_issued(r, "0x10"), 1);
}

// With more heads set than the drive has, the missing heads fail, and
// their error lines show the order: heads 0-7 of both cylinders first,
// then head 8 and up of each cylinder.
TEST(FormatDrive, SecondSweepFollowsTheFirstOverAllCylinders) {
    VexRun r({"--cylinders", "2", "--heads", "10", "--unformatted"});
    const auto result = r.run({{"a.cmd", "cyl:2,heads:11,c:0,fd\n"}});
    // A dot follows each track, failed or not. The first sweep gives 2 x 8 = 16. In the second,
    // heads 8 and 9 give two dots, then head 10 prints its error and its own dot. That dot runs
    // into the two of cylinder 1, making three, and the last dot belongs to the final failure: 22
    // in all for 2 x 11 tracks.
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:2,heads:11,c:0,fd"),
              std::string(16, '.') + "..format.drive ERROR at C:  0 S:29 H:10 - ID-Not-Found \n" +
                  "...format.drive ERROR at C:  1 S:29 H:10 - ID-Not-Found \n.");
}

TEST(FormatDrive, NineHeadsLeaveOnlyHeadEightForTheSecondSweep) {
    VexRun r({"--cylinders", "2", "--heads", "9", "--unformatted"});
    const auto result = r.run({{"a.cmd", "cyl:2,heads:9,c:0,fd\n"}});
    // The first sweep covers 2 x 8 = 16 tracks and the second adds head 8 of both cylinders, 18 in
    // all.
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:2,heads:9,c:0,fd"), std::string(18, '.'));
    EXPECT_EQ(track_slots(r, 1, 8).size(), 36u);
    EXPECT_EQ(commands_issued(r, "0x50"), 18);
}

TEST(FormatDrive, StartsAtTheCurrentCylinderAndFlagsListedTracksWhileSkipping) {
    VexRun r({"--cylinders", "3", "--heads", "2", "--unformatted"});
    test_support::write_file(r.dir.file("bad.txt"), "2,1\n");
    // The list is loaded and skipping turned on before fd. With c:1 the format covers cylinders 1
    // and 2, so cylinder 0 must stay empty, and only the listed track 2,1 gets 0x80, the same flag
    // fbt writes.
    const auto result = r.run({{"a.cmd", "cyl:3,heads:2,i:1,sectors:4,bt:bad.txt,bton,c:1,fd\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(track_slots(r, 0, 0).empty());
    EXPECT_EQ(track_slots(r, 1, 0), slots_of({1, 2, 3, 4}, 0));
    EXPECT_EQ(track_slots(r, 1, 1), slots_of({1, 2, 3, 4}, 0));
    EXPECT_EQ(track_slots(r, 2, 0), slots_of({1, 2, 3, 4}, 0));
    EXPECT_EQ(track_slots(r, 2, 1), slots_of({1, 2, 3, 4}, 0x80));
}

TEST(FormatDrive, ListedTracksAreFormattedGoodWhileSkippingIsOff) {
    VexRun r({"--cylinders", "3", "--heads", "2", "--unformatted"});
    test_support::write_file(r.dir.file("bad.txt"), "2,1\n");
    // The list is loaded as in the test above but bton is left out, so loading a list does not by
    // itself turn flagging on. Starting at cylinder 2 keeps the run to the last cylinder.
    r.run({{"a.cmd", "cyl:3,heads:2,i:1,sectors:4,bt:bad.txt,c:2,fd\n"}});
    EXPECT_EQ(track_slots(r, 2, 1), slots_of({1, 2, 3, 4}, 0));
}

TEST(FormatDrive, AKeyStopsAfterTheCurrentTrackAndItsLineIsACommand) {
    VexRun r({"--cylinders", "2", "--heads", "9", "--unformatted"});
    // The keyboard line is already waiting when the format starts, so it stops after one track:
    // one dot, one format command, and no recalibrate because the second sweep is not reached. The
    // line itself is not used up by the stop and runs as the first keyboard command.
    const auto result = r.run({{"a.cmd", "cyl:2,c:0,fd\n"}}, "heads\n");
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl:2,c:0,fd", ".")) + echoed(1, "heads", "Heads/Drive:  9\n"));
    EXPECT_EQ(commands_issued(r, "0x50"), 1);
    EXPECT_EQ(commands_issued(r, "0x10"), 0);
}

}  // namespace
