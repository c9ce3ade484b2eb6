// SPDX-License-Identifier: MIT
// The banner, the drive-specification dialog and the menu, driven by key
// scripts and read from the page snapshots.
#include <gtest/gtest.h>

#include "tests/velta/velta_run.h"

namespace velta_test {
namespace {

// Feeds scripted keys to the program and compares the resulting pages row by row, counting bells
// to tell a refused key from an accepted one. The dialog asks for eight values on rows 4 to 11,
// then for a confirmation, and only then does the menu appear below them. A script therefore needs
// a key for each of these steps, and a refused value needs another try before the rest lines up.
// Where a script stops early, the last page shows the prompt at which the input ran out.
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "4", "--heads", "2", "--no-defects"};

// A single Enter is enough: the first page is the state before any key, the second the state after
// it.
TEST(Dialog, OffersTheBuiltInDefaultsOneFieldAtATime) {
    VeltaRun velta(SMALL_DRIVE);
    const auto result = velta.run({}, "\r");
    EXPECT_EQ(result.exit_status, 0);
    const auto pages = pages_of(result.output);
    ASSERT_GE(pages.size(), 2u);
    // Only the drive has a value yet. The other fields stay blank until the marker reaches them,
    // and the marker sits at column 27, two columns left of the labels.
    const std::vector<std::string> expected_top = {
        "                   *** Corvane Corporation ***",
        "                         AT  Disk Format Utility",
        "                                Rev. 2.10",
        "                  Current drive parameters are:",
        std::string(27, ' ') + MARKER + " Drive (0/1) :      0",
        "                             Cylinders   :",
        "                             Heads       :",
        "                             Sectors     :",
        "                             Interleave  :",
        "                             Precomp     :",
        "                             Skew        :",
        "                             Alt Sector  :",
        "",
        "        Enter drive specification at prompt or <CR> for default.",
    };
    EXPECT_EQ(std::vector<std::string>(pages[0].begin(), pages[0].begin() + 14), expected_top);
    // Enter keeps the drive; the marker moves on to the cylinders.
    EXPECT_EQ(pages[1][4], "                             Drive (0/1) :      0");
    // 615 is the program's own default, not the size of the drive, which has 4 cylinders here.
    EXPECT_EQ(pages[1][5], std::string(27, ' ') + MARKER + " Cylinders   :    615");
}

TEST(Dialog, EnterEverywhereKeepsTheDefaultsAndAsksForConfirmation) {
    VeltaRun velta(SMALL_DRIVE);
    // One Enter for each of the eight fields and none for the confirmation, so the last page still
    // shows that question.
    const auto result = velta.run({}, std::string(8, '\r'));
    const auto pages = pages_of(result.output);
    ASSERT_FALSE(pages.empty());
    const auto& last = pages.back();
    const std::vector<std::string> expected_values = {
        "                             Drive (0/1) :      0", "                             Cylinders   :    615",
        "                             Heads       :      4", "                             Sectors     :     17",
        "                             Interleave  :      3", "                             Precomp     :    306",
        "                             Skew        :      0", "                             Alt Sector  :     No",
    };
    EXPECT_EQ(std::vector<std::string>(last.begin() + 4, last.begin() + 12), expected_values);
    EXPECT_EQ(last[13], "     Enter <CR> if drive specification OK or enter 'C' for more changes :");
    EXPECT_EQ(bells_in(result.output), 0);
}

// `args` are the command-line values the dialog starts from, `bells` counts the refusals over the
// whole run, and `shown` is the text of the row from column 29 on.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // the whole dialog, confirmed
    int bells;
    int row;  // where the accepted value shows
    std::string shown;
};

class DialogRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(DialogRefusalTest, RingsTheBellAndAsksAgain) {
    const RefusalCase& c = GetParam();
    VeltaRun velta(SMALL_DRIVE);
    const auto result = velta.run(c.args, c.keys);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(bells_in(result.output), c.bells);
    const auto pages = pages_of(result.output);
    ASSERT_FALSE(pages.empty());
    // The menu page keeps the parameters on rows 4 to 11 above the menu, so one page proves both
    // that the dialog ended and which value it kept.
    const auto& menu = pages.back();
    EXPECT_EQ(menu[13], "                               ENTER MENU CHOICE") << "the dialog was confirmed";
    // Column 29 is where the labels start; cutting there leaves out the margin and the marker.
    EXPECT_EQ(menu[static_cast<std::size_t>(c.row)].substr(29), c.shown);
}

// Each script adds up to eight fields and a confirmation. DriveTwo: 2 is refused, 1 is taken,
// seven Enters pass the other fields and the eighth confirms. A bad command-line value is refused
// only when Enter tries to keep it, so -2 for the interleave rings at the fifth Enter. The spare
// field acts on the key itself, without Enter: "y" with one sector rings and asks again, whereas
// "x" rings, keeps the old value and moves on, so a single Enter then confirms.
INSTANTIATE_TEST_SUITE_P(
    Fields, DialogRefusalTest,
    testing::Values(
        RefusalCase{"DriveTwo", {}, "2\r1\r" + std::string(6, '\r') + "\r\r", 1, 4, "Drive (0/1) :      1"},
        RefusalCase{"HeadsZeroAndSeventeen",
                    {},
                    "\r\r0\r17\r16\r" + std::string(4, '\r') + "\r\r",
                    2,
                    6,
                    "Heads       :     16"},
        RefusalCase{"NoCylinders", {}, "\r0\r8\r" + std::string(5, '\r') + "\r\r", 1, 5, "Cylinders   :      8"},
        RefusalCase{"SectorsOutsideOneTo256", {}, "\r\r\r0\r300\r26\r\r\r\r\r\r", 2, 7, "Sectors     :     26"},
        RefusalCase{"NegativeFromTheCommandLine",
                    {"0", "615", "4", "17", "-2"},
                    "\r\r\r\r\r2\r\r\r\r\r",
                    1,
                    8,
                    "Interleave  :      2"},
        // The minus of a four-digit negative stands left of the digits and
        // goes when the field is typed over.
        RefusalCase{"FourDigitNegative",
                    {"0", "615", "4", "17", "3", "-1234"},
                    "\r\r\r\r\r\r5\r\r\r\r",
                    1,
                    9,
                    "Precomp     :      5"},
        RefusalCase{
            "SpareWithOneSector", {"0", "4", "2", "1"}, std::string(7, '\r') + "y\r\r", 1, 11, "Alt Sector  :     No"},
        RefusalCase{
            "SpareAccepted", {"0", "4", "2", "17"}, std::string(7, '\r') + "y\r", 0, 11, "Alt Sector  :    Yes"},
        RefusalCase{"OtherKeyAtTheSpareKeepsIt", {}, std::string(7, '\r') + "x\r", 1, 11, "Alt Sector  :     No"},
        // Any key but Enter and C at the confirmation rings and runs the dialog again.
        RefusalCase{"OtherKeyAtConfirmation",
                    {},
                    std::string(8, '\r') + "x" + std::string(9, '\r'),
                    1,
                    4,
                    "Drive (0/1) :      0"},
        // C runs the dialog again from the drive, with the values entered so far.
        RefusalCase{"ChangesKeepEarlierValues",
                    {},
                    "\r820\r" + std::string(6, '\r') + "c" + std::string(9, '\r'),
                    0,
                    5,
                    "Cylinders   :    820"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(Dialog, EditingKeysFromTheKeyboardReachTheField) {
    VeltaRun velta(SMALL_DRIVE);
    // Cylinders 615: Left, Delete drops the 1; Insert does nothing;
    // Backspace on the heads drops the units digit, then 2 goes in.
    const std::string keys = "\r" + LEFT + DELETE + INSERT + "\r" + "\b2\r" + std::string(4, '\r') + "\r\r";
    // Heads start at 14 so that Backspace leaves a digit standing. An edited field is no longer
    // typed over: the 2 joins the remaining 1 and gives 12, whereas digits typed straight into a
    // field replace its value.
    const auto result = velta.run({"0", "615", "14"}, keys);
    const auto pages = pages_of(result.output);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back()[5].substr(29), "Cylinders   :     65");
    EXPECT_EQ(pages.back()[6].substr(29), "Heads       :     12");
    EXPECT_EQ(bells_in(result.output), 0);
}

TEST(Menu, LettersAndArrowsMoveTheMarkerEnterStarts) {
    VeltaRun velta(SMALL_DRIVE);
    // Of the two Enters after "v", the first starts the verify and the second leaves its result.
    // "q" only moves the marker to Quit; the Enter after it ends the program.
    const auto result = velta.run({"0", "4", "2"}, accept_dialog() + UP + DOWN + "s" + LEFT + "v\r\r" + "q\r");
    EXPECT_EQ(result.exit_status, 0);
    const auto pages = pages_of(result.output);
    std::vector<int> marker_rows;
    for (const auto& page : pages) {
        // Row 13 holds the menu title only on menu pages, so the dialog and the verify's own pages
        // are left out of the marker trail.
        if (page[13] == "                               ENTER MENU CHOICE")
            marker_rows.push_back(menu_marker_row(page));
    }
    // Up wraps to Quit, Down wraps back, a lower-case letter moves without
    // starting, Left rings the bell, and after the verify the marker is
    // still on its item.
    EXPECT_EQ(marker_rows, (std::vector<int>{15, 23, 15, 21, 21, 17, 17, 23}));
    EXPECT_EQ(bells_in(result.output), 1);
    EXPECT_TRUE(any_page_shows(pages, "No errors found"));
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back()[0], " exit VELTA");
    // Quitting must leave the other 24 rows of the 25-row screen empty.
    for (int row = 1; row < 25; ++row) EXPECT_EQ(pages.back()[static_cast<std::size_t>(row)], "") << row;
}

TEST(Menu, ShowsTheItemsWithTheirLetters) {
    VeltaRun velta(SMALL_DRIVE);
    // The input ends once the dialog is accepted, so the last page is the untouched menu with the
    // marker on its first item.
    const auto pages = pages_of(velta.run({"0", "4", "2"}, accept_dialog()).output);
    ASSERT_FALSE(pages.empty());
    const auto& menu = pages.back();
    // The marker takes column 28 and the item texts start at column 30, on every second row from
    // 15 to 23.
    EXPECT_EQ(menu[15], std::string(28, ' ') + MARKER + " Format disk");
    EXPECT_EQ(menu[17], "                              Verify disk");
    EXPECT_EQ(menu[19], "                              Bad sector entry");
    EXPECT_EQ(menu[21], "                              Surface test");
    EXPECT_EQ(menu[23], "                              Quit");
}

}  // namespace
}  // namespace velta_test
