// SPDX-License-Identifier: MIT
// Format, verify and surface test on small simulated drives, checked on the
// screen and on the drive.
#include <gtest/gtest.h>

#include "tests/velta/velta_run.h"

namespace velta_test {
namespace {

// Runs the whole program on simulated drives with scripted arguments and keys, then checks the
// captured screen pages and the state of the drive. The key script first accepts the drive dialog,
// then makes menu choices and answers the prompts in the order they appear. A VeltaRun keeps its
// machine between runs, so several tests format in one run, add defects, and verify in a second
// run that must not format again.
std::vector<int> slot_numbers(const nlohmann::json& track) {
    std::vector<int> numbers;
    for (const auto& slot : track["slots"]) numbers.push_back(slot["sector"].get<int>());
    return numbers;
}

std::vector<int> slot_flags(const nlohmann::json& track) {
    std::vector<int> flags;
    for (const auto& slot : track["slots"]) flags.push_back(slot["flag"].get<int>());
    return flags;
}

// Rotating through reverse iterators moves the last elements to the front: {1, 2, 3, 4} by 1
// becomes {4, 1, 2, 3}. slots must lie between 0 and the size. The vector is taken by value, so
// the caller's layout stays unchanged.
std::vector<int> rotated_right(std::vector<int> numbers, int slots) {
    std::rotate(numbers.rbegin(), numbers.rbegin() + slots, numbers.rend());
    return numbers;
}

// The layout of 17 sectors without spare or skew. Runs that give just drive, cylinders, heads and
// sectors also expect it, so those tests depend on the program's default interleave and skew.
const std::vector<int> INTERLEAVE_3 = {1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 16, 5, 11, 17, 6, 12};

TEST(FormatPass, LaysDownEveryHeadsTableWithItsSkew) {
    VeltaRun velta({"--cylinders", "3", "--heads", "3", "--unformatted", "--no-defects"});
    // Skew 2: head h starts its sector 1 at slot 2h.
    const auto result = velta.run({"0", "3", "3", "17", "3", "306", "2"}, accept_dialog() + "\r" + "\r");
    // The first Enter after the dialog starts the format, as the menu opens with that item marked.
    // The second answers the key prompt at the end.
    EXPECT_EQ(result.exit_status, 0);
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[13], "                               FORMATTING DISK");
    EXPECT_EQ(done[16], "                              Format complete.....");
    EXPECT_EQ(done[18], "                              press any key to continue.");
    // Cylinders and heads count from 0, so the last track of a 3 by 3 drive shows as 2 and 2.
    EXPECT_EQ(done[20], "                      Formatting cylinder:    2   head:  2");
    for (int cylinder = 0; cylinder < 3; ++cylinder) {
        for (int head = 0; head < 3; ++head) {
            const auto track = velta.track(cylinder, head);
            EXPECT_EQ(slot_numbers(track), rotated_right(INTERLEAVE_3, 2 * head)) << cylinder << "/" << head;
            EXPECT_EQ(slot_flags(track), std::vector<int>(17, 0)) << cylinder << "/" << head;
        }
    }
}

TEST(FormatPass, NineHeadsTakeTwoSweepsWithARecalibrationBetween) {
    VeltaRun velta({"--cylinders", "2", "--heads", "9", "--unformatted", "--no-defects"});
    velta.run({"0", "2", "9", "17"}, accept_dialog() + "\r\r");
    // Heads 7 and 8 lie on either side of the change of sweep, where a wrong head number or table
    // would show.
    for (int head : {0, 7, 8}) EXPECT_EQ(slot_numbers(velta.track(1, head)), INTERLEAVE_3) << head;
    const auto info = nlohmann::json::parse(test_support::sim_tool(velta.machine(), {"--json", "info"}));
    // Two cylinders times nine heads: each track is formatted once, even with two sweeps.
    EXPECT_EQ(info["commands"]["0x50"], 18);
    EXPECT_EQ(info["commands"]["0x91"], 1);
    EXPECT_EQ(info["commands"]["0x10"], 3) << "two at the start, one before heads 8 and up";
}

// On a two-drive machine the drive argument 1 formats drive 1 alone; a
// second run formats drive 0, and drive 1 keeps its format.
TEST(FormatPass, DriveOneFormatsOnlyDriveOne) {
    VeltaRun velta({"--cylinders", "2", "--heads", "1", "--unformatted", "--no-defects", "--drives", "2"});
    // Reads cylinder 1, head 0 of the drive named, straight from the simulator.
    const auto track = [&](const char* drive) {
        return nlohmann::json::parse(
            test_support::sim_tool(velta.machine(), {"--json", "--drive", drive, "track", "1", "0"}));
    };
    EXPECT_EQ(velta.run({"1", "2", "1", "17"}, accept_dialog() + "\r\r").exit_status, 0);
    EXPECT_EQ(slot_numbers(track("1")), INTERLEAVE_3);
    EXPECT_TRUE(slot_numbers(track("0")).empty()) << "drive 0 stays unformatted";
    // The fifth argument sets interleave 1, so the two drives get different layouts. If this run
    // also wrote to drive 1, the check of its old layout below would fail.
    velta.run({"0", "2", "1", "17", "1"}, accept_dialog() + "\r\r");
    EXPECT_EQ(slot_numbers(track("0")), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(slot_numbers(track("1")), INTERLEAVE_3);
}

TEST(FormatPass, SpareSlotCarriesNumberZero) {
    VeltaRun velta({"--cylinders", "2", "--heads", "1", "--unformatted", "--no-defects"});
    // The "y" in the dialog asks for a spare sector. That leaves 16 data sectors, with the spare
    // in the last slot.
    velta.run({"0", "2", "1", "17"}, accept_dialog("y") + "\r\r");
    EXPECT_EQ(slot_numbers(velta.track(1, 0)),
              (std::vector<int>{1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 16, 11, 6, 0}));
}

TEST(VerifyPass, CleanDriveHasNoErrors) {
    VeltaRun velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
    // The keys format the disk, leave the message, move to verify with v, start it with Enter and
    // leave its message.
    const auto result = velta.run({"0", "4", "2", "17"}, accept_dialog() + "\r\r" + "v\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[13], "                               VERIFING DISK");
    EXPECT_EQ(done[16], "                              No errors found");
    EXPECT_EQ(done[20], "                      Verifying  cylinder:    3   head:  1");
    EXPECT_EQ(done[22], "");
    EXPECT_EQ(bells_in(result.output), 0);
    const auto info = nlohmann::json::parse(test_support::sim_tool(velta.machine(), {"--json", "info"}));
    EXPECT_EQ(info["commands"]["0x40"], 3 * 4 * 2) << "each clean track is verified three times";
}

// The surface test goes over a track many times, so one defect fails again and again. The track
// must still count as one error and take one line in the list.
TEST(SurfacePass, RepeatedFailuresOfOneTrackAreListedOnce) {
    VeltaRun velta({"--cylinders", "2", "--heads", "2", "--unformatted", "--no-defects"});
    velta.run({"0", "2", "2", "17"}, accept_dialog() + "\r\r");
    velta.sim({"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "6", "--field", "data", "--bits", "40"});
    // Goes straight to the surface test and then opens the list of bad tracks, which shows
    // cylinder 1, head 0 as 1/ 0.
    const auto result = velta.run({"0", "2", "2", "17"}, accept_dialog() + "s\r" + "\r" + "b\r");
    const auto pages = pages_of(result.output);
    EXPECT_EQ(last_page_showing(pages, "press any key to continue.")[16],
              "                              Found  1  errors !");
    EXPECT_EQ(last_page_showing(pages, "Do you wish to mark")[3], "           1/ 0");
}

TEST(VerifyPass, FailingTracksAreShownAndCounted) {
    VeltaRun velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
    velta.run({"0", "4", "2", "17"}, accept_dialog() + "\r\r");
    // Defects are added after the format run, so the tracks are laid down properly and fail only
    // when verified. One hits a data field and the other an ID field, on different tracks, so the
    // count must be 2.
    velta.sim({"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "3", "--field", "data", "--bits", "40"});
    velta.sim({"defects", "add", "--cylinder", "2", "--head", "1", "--slot", "9", "--field", "id", "--bits", "16"});
    const auto result = velta.run({"0", "4", "2", "17"}, accept_dialog() + "v\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[16], "                              Found  2  errors !");
    // The last error shown: ID not found on cylinder 2, head 1.
    EXPECT_EQ(done[22], "    Error!!... Cyl.    2   Head  1  Status  51  Error  10");
}

TEST(VerifyPass, SpareSectorRepairCuresAOneSectorDefect) {
    VeltaRun velta({"--cylinders", "3", "--heads", "2", "--unformatted", "--no-defects"});
    velta.run({"0", "3", "2", "17"}, accept_dialog("y") + "\r\r");
    // Slot 12 holds sector 5 in the spare layout.
    velta.sim({"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "12", "--field", "data", "--bits", "40"});
    // The spare is chosen again in this run, because the repair needs to know that the track has
    // one.
    const auto result = velta.run({"0", "3", "2", "17"}, accept_dialog("y") + "v\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[16], "                              No errors found");
    EXPECT_EQ(done[22], "") << "a repaired track is not shown";
    // The repair rewrites the track: slot 12 becomes the flagged spare with number 0 and sector 5
    // moves on to slot 13. The track then verifies, so it is not counted as an error.
    const auto track = velta.track(1, 0);
    EXPECT_EQ(slot_numbers(track), (std::vector<int>{1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 0, 5, 16, 11, 6}));
    std::vector<int> flags(17, 0);
    flags[12] = 0x80;
    EXPECT_EQ(slot_flags(track), flags);
}

TEST(VerifyPass, HundredthErrorAsksAndQEndsTheProgram) {
    // 120 tracks, none formatted: every verify fails.
    VeltaRun velta({"--cylinders", "60", "--heads", "2", "--unformatted", "--no-defects"});
    // The x is refused with a bell and the prompt stays; the q then ends the program.
    const auto result = velta.run({"0", "60", "2", "17"}, accept_dialog() + "v\r" + "xq");
    EXPECT_EQ(result.exit_status, 0);
    const auto pages = pages_of(result.output);
    const auto asking = last_page_showing(pages, "Error count = 100");
    // Errors are shown on this row too, so the comparison starts at column 11, where the prompt's
    // own text begins.
    EXPECT_EQ(asking[22].substr(11), "         Error count = 100 press Q to quit or <CR> to continue");
    // Two heads fail on each cylinder, so cylinders 0 to 49 give 100 errors, the last on head 1.
    EXPECT_EQ(asking[20], "                      Verifying  cylinder:   49   head:  1") << "the 100th failing track";
    EXPECT_EQ(bells_in(result.output), 1) << "a key other than Q and Enter";
    EXPECT_EQ(pages.back()[0], "exit VELTA");
}

// The drive has 320 tracks, more than the 300 errors at which the pass stops.
TEST(VerifyPass, FullListEndsWithMoreThan300) {
    VeltaRun velta({"--cylinders", "160", "--heads", "2", "--unformatted", "--no-defects"});
    const auto result = velta.run({"0", "160", "2", "17"}, accept_dialog() + "v\r" + "\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[16], "                              Found more than 300 errors !!!");
    // Cylinder 149 head 1 filled the list; later cylinders are not verified.
    EXPECT_EQ(done[22].substr(0, 32), "    Error!!... Cyl.  149   Head ");
    // Cylinders 0 to 149 with two heads make exactly 300 failing tracks. The verify position must
    // still stand there, which shows that the pass stopped early.
    EXPECT_EQ(done[20], "                      Verifying  cylinder:  149   head:  1");
}

// A sector count and the data the surface test should leave behind, as the pattern set depends on
// the number of sectors.
struct SurfaceCase {
    const char* name;
    int sectors;
    std::string last_pattern;  // hex of the first bytes the last phase leaves
};

class SurfacePatternTest : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfacePatternTest, WritesThePatternSetAndVerifies) {
    const SurfaceCase& c = GetParam();
    VeltaRun velta({"--cylinders", "2", "--heads", "2", "--unformatted", "--no-defects"});
    const std::string sectors = std::to_string(c.sectors);
    // Formats first, in the same run, since the drive starts unformatted and the surface test
    // needs sectors to write.
    const auto result = velta.run({"0", "2", "2", sectors}, accept_dialog() + "\r\r" + "s\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto done = last_page_showing(pages, "press any key to continue.");
    EXPECT_EQ(done[13], "                               SURFACE TEST");
    EXPECT_EQ(done[16], "                              No errors found");
    EXPECT_EQ(done[20], "                      Testing    cylinder:    1   head:  1");
    // Every sector of every track carries the last pattern.
    for (int sector : {1, c.sectors}) {
        // The sector data comes as hex text, so the prefix length counts hex digits, two for each
        // byte. The first and last sector numbers stand for the track.
        const std::string data = velta.sector(1, 1, sector)["data"];
        EXPECT_EQ(data.substr(0, c.last_pattern.size()), c.last_pattern) << sector;
    }
    const auto info = nlohmann::json::parse(test_support::sim_tool(velta.machine(), {"--json", "info"}));
    // Ten writes of each track, one block for every sector.
    EXPECT_EQ(info["sectors_written"], 2 * 2 * 10 * c.sectors);
}

INSTANTIATE_TEST_SUITE_P(PatternSets, SurfacePatternTest,
                         testing::Values(SurfaceCase{"SeventeenSectors", 17, "db6db6db6db6"},
                                         SurfaceCase{"TwentySixSectors", 26, "5ab6b5ab6b5ab6b5ab6b"}),
                         [](const testing::TestParamInfo<SurfaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta_test
