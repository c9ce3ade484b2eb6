// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "velta/velta.h"

namespace velta {
namespace {

// Checks how one key changes the menu, given the marked item and the key. next_menu_step gets both
// as arguments and returns the new mark, whether the item was chosen and whether to ring the bell,
// so the cases need no setup or order.
struct MenuCase {
    const char* name;
    int from;
    int key;
    MenuStep expected;
};

class MenuTest : public testing::TestWithParam<MenuCase> {};

TEST_P(MenuTest, MovesTheMarker) {
    const MenuCase& c = GetParam();
    const MenuStep step = next_menu_step(c.from, c.key);
    EXPECT_EQ(step.selection, c.expected.selection);
    EXPECT_EQ(step.chosen, c.expected.chosen);
    EXPECT_EQ(step.bell, c.expected.bell);
}

// Items run from 0 to 4, and the arrows wrap at both ends: Up from 0 gives 4, Down from 4 gives 0.
// A letter moves the mark without choosing, so Enter must follow. A key that rings the bell leaves
// the mark where it was.
INSTANTIATE_TEST_SUITE_P(Keys, MenuTest,
                         testing::Values(MenuCase{"LowerCaseLetterOnlyMoves", 0, 's', {3, false, false}},
                                         MenuCase{"UpperCaseLetter", 3, 'V', {1, false, false}},
                                         MenuCase{"QuitLetterDoesNotQuit", 1, 'q', {4, false, false}},
                                         MenuCase{"UpWrapsToQuit", 0, KEY_UP, {4, false, false}},
                                         MenuCase{"Up", 2, KEY_UP, {1, false, false}},
                                         MenuCase{"DownWrapsToFormat", 4, KEY_DOWN, {0, false, false}},
                                         MenuCase{"Down", 2, KEY_DOWN, {3, false, false}},
                                         MenuCase{"EnterChooses", 2, KEY_ENTER, {2, true, false}},
                                         MenuCase{"LeftRingsTheBell", 1, KEY_LEFT, {1, false, true}},
                                         MenuCase{"UnknownLetterRingsTheBell", 3, 'x', {3, false, true}},
                                         // Only a to z are upper-cased: 0xE8 less 32 would be Up.
                                         MenuCase{"OnlyLettersAreUpperCased", 0, 0xE8, {0, false, true}}),
                         [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
