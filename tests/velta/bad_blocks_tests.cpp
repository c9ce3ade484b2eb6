// SPDX-License-Identifier: MIT
// Bad-block marking: the recorded tracks, the typed ones, and what lands
// on the drive.
#include <gtest/gtest.h>

#include "tests/velta/velta_run.h"

namespace velta_test {
namespace {

// Runs the program on a simulated drive with a key script, then checks the screen rows it drew
// and, where marking matters, the flags left in the sector slots of a track. The marking tests
// share a fixture that formats a small drive and then plants two defects, which a verify must find
// before the bad-sector entry can list them. The list tests start from unformatted drives, where
// every track fails. Runs on one VeltaRun object work on the same drive, so a later run meets what
// an earlier one wrote.
std::vector<int> slot_flags(const nlohmann::json& track) {
    std::vector<int> flags;
    for (const auto& slot : track["slots"]) flags.push_back(slot["flag"].get<int>());
    return flags;
}

// The numbers come in slot order, so comparing two results compares the layout of the tracks, not
// just which sectors are present.
std::vector<int> slot_numbers(const nlohmann::json& track) {
    std::vector<int> numbers;
    for (const auto& slot : track["slots"]) numbers.push_back(slot["sector"].get<int>());
    return numbers;
}

// In command-line order: drive 0, 4 cylinders, 2 heads, 17 sectors, interleave 3, precompensation
// 306. Cylinders and heads must agree with the machine built by the fixture.
const std::vector<std::string> ARGS = {"0", "4", "2", "17", "3", "306", "1"};  // skew 1

class MarkingTest : public testing::Test {
protected:
    MarkingTest() : velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"}) {
        // The menu opens on Format disk, so Enter alone starts the format. It runs before the
        // defects are added, and the tests count on tracks that begin with flag 0 in every slot.
        velta.run(ARGS, accept_dialog() + "\r\r");
        // Added before the defect on 0/0, yet the list is expected to show 0/0 first.
        velta.sim(
            {"defects", "add", "--cylinder", "2", "--head", "1", "--slot", "4", "--field", "data", "--bits", "40"});
        velta.sim(
            {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "9", "--field", "dam", "--bits", "16"});
    }
    VeltaRun velta;
};

TEST_F(MarkingTest, ListedAndTypedTracksAreFormattedAllBad) {
    // Verify, then mark the two listed tracks and type 1/0 and 3/1; cylinder
    // 4 and head 2 are one past the drive and refused.
    const std::string keys =
        accept_dialog() + "v\r\r" + "b\r" + "x" + "y" + "1\r0\r" + "4\r3\r" + "2\r1\r" + ESC + "\n";
    // After "y" the numbers are not read as fixed pairs: 1 and 0 give 1/0, 4 is refused as a
    // cylinder, 3 is taken in its place, 2 is refused as a head, and 1 completes 3/1.
    const auto result = velta.run(ARGS, keys);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(bells_in(result.output), 3) << "x at the question, cylinder 4, head 2";
    const auto pages = pages_of(result.output);
    const auto list = last_page_showing(pages, "Do you wish to mark these blocks bad? (y/n)");
    EXPECT_EQ(list[1], " Errors will be marked at the following cylinder/head locations:");
    EXPECT_EQ(list[3], "           0/ 0           2/ 1");
    EXPECT_EQ(list[5], "Do you wish to mark these blocks bad? (y/n)");

    const auto entry = last_page_showing(pages, "Enter  <cylinder#> <head#>:");
    EXPECT_EQ(entry[3], "You may now enter additional blocks to be marked bad.");
    EXPECT_EQ(entry[5], "Enter cylinder number <CR> and head number <CR>) at");
    EXPECT_EQ(entry[6], "the prompt. To end entry, press ESC. at the prompt");
    EXPECT_EQ(entry[8], "                    Enter  <cylinder#> <head#>:");
    // The typed pairs move up the window, a refused cylinder with them;
    // the cylinder's digits end in column 35, the head's in column 44.
    EXPECT_EQ(entry[11], std::string(35, ' ') + "1" + std::string(8, ' ') + "0");
    EXPECT_EQ(entry[12], std::string(35, ' ') + "4");
    // The refused head 2 leaves no line of its own: head 1 stands beside cylinder 3, while the
    // refused cylinder 4 above kept its line.
    EXPECT_EQ(entry[13], std::string(35, ' ') + "3" + std::string(8, ' ') + "1");
    EXPECT_EQ(entry[14], "");

    // The first two tracks come from the verify's list, the last two from the typed pairs; both
    // sources must end up with flag 0x80 in all 17 slots.
    for (auto [cylinder, head] : {std::pair{0, 0}, {2, 1}, {1, 0}, {3, 1}}) {
        const auto track = velta.track(cylinder, head);
        EXPECT_EQ(slot_flags(track), std::vector<int>(17, 0x80)) << cylinder << "/" << head;
    }
    EXPECT_EQ(slot_flags(velta.track(1, 1)), std::vector<int>(17, 0)) << "an unmarked track";
    // A marked track keeps the sector order of its own head.
    EXPECT_EQ(slot_numbers(velta.track(3, 1)), slot_numbers(velta.track(1, 1)));

    // Afterwards the banner shows the parameters again from column 46,
    // precompensation as four times its register value.
    const auto& redrawn = pages.back();
    // Precompensation 306 is held as 77 (306 / 4 = 76.5, taken up), and 77 * 4 = 308 is what
    // returns to the screen. Cylinders and heads come back as the counts entered, 4 and 2.
    const std::vector<std::string> expected = {
        "                             Drive (0/1) :       0", "                             Cylinders   :       4",
        "                             Heads       :       2", "                             Sectors     :      17",
        "                             Interleave  :       3", "                             Precomp     :     308",
        "                             Skew        :       1", "                             Alt Sector  :      No",
    };
    EXPECT_EQ(std::vector<std::string>(redrawn.begin() + 4, redrawn.begin() + 12), expected);
    // Row 19 is Bad sector entry: the marker stays on the item just used.
    EXPECT_EQ(menu_marker_row(redrawn), 19);
}

TEST_F(MarkingTest, MarkedTracksAreLetGoByTheNextVerify) {
    // Only the two listed tracks are marked here, as Escape is pressed before a cylinder is typed.
    // The defects stay on the drive, so the clean verify in the next run depends on the marks.
    velta.run(ARGS, accept_dialog() + "v\r\r" + "b\ry" + ESC + "\n");
    const auto result = velta.run(ARGS, accept_dialog() + "v\r\r");
    EXPECT_TRUE(any_page_shows(pages_of(result.output), "No errors found"));
}

TEST_F(MarkingTest, NoEmptiesTheListAndEscapeAfterACylinderMarksNothing) {
    const std::string keys = accept_dialog() + "v\r\r" + "b\r" + "n" + "1\r" + ESC + "\n" + "b\r" + "n" + "\r" + "\r";
    const auto result = velta.run(ARGS, keys);
    const auto pages = pages_of(result.output);
    // The question comes up twice in this run; taking the last page that shows it gives the second
    // visit, after "n" dropped the list.
    const auto second = last_page_showing(pages, "Do you wish to mark these blocks bad? (y/n)");
    EXPECT_EQ(second[3], "") << "the list was emptied";
    EXPECT_EQ(second[5], "Do you wish to mark these blocks bad? (y/n)");
    // 0/0 and 2/1 were listed but declined; 1/0 had its cylinder typed but no head, so no pair was
    // formed.
    for (auto [cylinder, head] : {std::pair{0, 0}, {2, 1}, {1, 0}}) {
        EXPECT_EQ(slot_flags(velta.track(cylinder, head)), std::vector<int>(17, 0)) << cylinder << "/" << head;
    }
}

TEST(ErrorList, FivePairsToALine) {
    // Eight tracks, none formatted: all eight are recorded.
    VeltaRun velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
    const auto result = velta.run({"0", "4", "2", "17"}, accept_dialog() + "v\r\r" + "b\r");
    const auto pages = pages_of(result.output);
    EXPECT_TRUE(any_page_shows(pages, "Found  8  errors !"));
    const auto list = last_page_showing(pages, "Do you wish to mark these blocks bad? (y/n)");
    // Each pair takes 15 columns, so five fill 75 of the row. The other three go to a second line,
    // which moves the question from row 5 to row 6.
    EXPECT_EQ(list[3], "           0/ 0           0/ 1           1/ 0           1/ 1           2/ 0");
    EXPECT_EQ(list[4], "           2/ 1           3/ 0           3/ 1");
    EXPECT_EQ(list[6], "Do you wish to mark these blocks bad? (y/n)");
}

TEST(ErrorList, LongListScrollsAndTheNextScreenStartsClean) {
    // 120 unformatted tracks: 24 lines of pairs scroll the screen.
    VeltaRun velta({"--cylinders", "60", "--heads", "2", "--unformatted", "--no-defects"});
    const auto result = velta.run({"0", "60", "2", "17"}, accept_dialog() + "v\r" + "\r" + "\r" + "b\r" + "n");
    const auto pages = pages_of(result.output);
    EXPECT_TRUE(any_page_shows(pages, "Found  120  errors !"));
    const auto list = last_page_showing(pages, "Do you wish to mark these blocks bad? (y/n)");
    // The 24th line holds tracks 116 to 120. With two heads per cylinder, track 116 is 57/1.
    EXPECT_EQ(list[21], "          57/ 1          58/ 0          58/ 1          59/ 0          59/ 1")
        << "the last pairs stay in view";
    const auto entry = last_page_showing(pages, "Enter  <cylinder#> <head#>:");
    // These are the blank rows between the entry screen's texts on rows 3, 5, 6 and 8; pairs left
    // over from the scrolled list would show up here.
    for (int row : {0, 1, 2, 4, 7}) EXPECT_EQ(entry[static_cast<std::size_t>(row)], "") << row;
}

}  // namespace
}  // namespace velta_test
