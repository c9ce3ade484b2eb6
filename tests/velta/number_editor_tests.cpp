// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velta/number_editor.h"
#include "velta/velta.h"

namespace velta {
namespace {

// Keys as a script: characters stand for themselves, and these letters
// for the keys that have no character.
int script_key(char c) {
    switch (c) {
        case '<': return KEY_LEFT;
        case '>': return KEY_RIGHT;
        case 'B': return KEY_BACKSPACE;
        case 'D': return KEY_DELETE;
        case 'I': return KEY_INSERT;
        case 'E': return KEY_ESCAPE;
        case '\r': return KEY_ENTER;
        default: return static_cast<unsigned char>(c);
    }
}

// One editing session on a field that already holds a value. The expected value and the shown text
// are separate because they can differ: 12345 shows as 2345 but is returned whole if it is not
// edited.
struct ParameterCase {
    const char* name;
    int offered;
    std::string keys;  // ends with \r
    int expected;
    std::string shown;  // the width + 1 columns at the end
    int bells;
};

class ParameterEditorTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterEditorTest, GivesTheValueShown) {
    const ParameterCase& c = GetParam();
    // Four digits wide. The text has one more column in front, which a sign can use, as in -1234.
    NumberField field = parameter_field(4, c.offered);
    int bells = 0;
    FieldAction action = FieldAction::None;
    for (char k : c.keys) {
        action = parameter_key(field, script_key(k));
        if (action == FieldAction::Bell) ++bells;
    }
    // action holds the result of the last key, so this also proves that the script ended with
    // Enter.
    EXPECT_EQ(action, FieldAction::Enter);
    // The offered value is passed again because an unedited field returns it, and not the digits
    // on show.
    EXPECT_EQ(parameter_result(field, c.offered), c.expected);
    EXPECT_EQ(field_text(field), c.shown);
    EXPECT_EQ(bells, c.bells);
}

// Until a key edits or moves, the first digit replaces the offered value. After a Left it is
// inserted instead: in 615 the cursor goes from 5 to 1, and typing 2 pushes 6 and 1 one column
// left, giving 6125. Delete at the same place removes the 1 and gives 65, while Backspace drops
// the units digit wherever the cursor is. Escape is no editing key here and rings the bell, so xE9
// counts two bells.
INSTANTIATE_TEST_SUITE_P(
    Keys, ParameterEditorTest,
    testing::Values(ParameterCase{"EnterKeepsTheValue", 615, "\r", 615, "  615", 0},
                    ParameterCase{"FirstDigitReplacesTheValue", 615, "7\r", 7, "    7", 0},
                    ParameterCase{"DigitsShiftInFromTheRight", 615, "12\r", 12, "   12", 0},
                    ParameterCase{"FiveDigitsKeepTheLastFour", 615, "12345\r", 2345, " 2345", 0},
                    ParameterCase{"ZeroIsAValue", 306, "0\r", 0, "    0", 0},
                    ParameterCase{"BackspaceDropsTheUnitsDigit", 615, "B\r", 61, "   61", 0},
                    ParameterCase{"BackspaceThenDigitEditsTheValue", 615, "B7\r", 617, "  617", 0},
                    ParameterCase{"BackspaceDropsUnitsWhereverTheCursorIs", 615, "<B\r", 61, "   61", 0},
                    ParameterCase{"DeleteDropsTheDigitAtTheCursor", 615, "<D\r", 65, "   65", 0},
                    ParameterCase{"DigitInsertsAtTheCursorAfterAMove", 615, "<2\r", 6125, " 6125", 0},
                    ParameterCase{"MovesAloneKeepTheValue", 615, "<<>\r", 615, "  615", 0},
                    ParameterCase{"RightAtTheUnitsDoesNothing", 615, ">>\r", 615, "  615", 0},
                    ParameterCase{"DigitPastTheFieldIsNotKept", 615, "<<<<<7\r", 615, "  615", 0},
                    ParameterCase{"InsertIsIgnored", 615, "I\r", 615, "  615", 0},
                    ParameterCase{"OtherKeysRingTheBell", 615, "xE9\r", 9, "    9", 2},
                    ParameterCase{"NegativeOfferedShowsItsSign", -5, "\r", -5, "   -5", 0},
                    ParameterCase{"NegativeFullWidthUsesTheColumnInFront", -1234, "\r", -1234, "-1234", 0},
                    ParameterCase{"TypingOverANegativeValue", -5, "3\r", 3, "    3", 0},
                    // The field shows four digits; Enter alone keeps what was offered.
                    ParameterCase{"LongerValueKeptUntilEdited", 12345, "\r", 12345, " 2345", 0},
                    ParameterCase{"LongerValueEditedGivesTheDigitsShown", 12345, "B\r", 1234, " 1234", 0}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

// One session on a field that starts empty. The result code tells how the entry ended, and the
// value is checked beside it, since an escaped entry still hands over its digits.
struct EntryCase {
    const char* name;
    std::string keys;  // ends with \r or E
    int expected_result;
    int expected_value;
    int bells;
};

class EntryEditorTest : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryEditorTest, ReportsHowTheEntryEnded) {
    const EntryCase& c = GetParam();
    NumberField field = entry_field(4);
    int bells = 0;
    FieldAction action = FieldAction::None;
    for (char k : c.keys) {
        action = entry_key(field, script_key(k), KEY_ESCAPE);
        if (action == FieldAction::Bell) ++bells;
    }
    // entry_result takes the action that ended the entry, so a script that stops on some other key
    // must end the test here.
    ASSERT_TRUE(action == FieldAction::Enter || action == FieldAction::Escape);
    // Starts at -1, which no case expects, so a 0 after an empty entry proves that entry_result
    // stored it.
    std::int16_t value = -1;
    EXPECT_EQ(entry_result(field, action, KEY_ESCAPE, value), c.expected_result);
    EXPECT_EQ(value, c.expected_value);
    EXPECT_EQ(bells, c.bells);
}

// Before the first digit the editing keys are accepted silently and change nothing, so B<D5 gives
// 5 without a bell. Enter and Escape on an empty field both report it as empty. In 12<3 the cursor
// stands on the 1, which moves left to make room, giving 132.
INSTANTIATE_TEST_SUITE_P(Keys, EntryEditorTest,
                         testing::Values(EntryCase{"EnterOnEmptyField", "\r", ENTRY_EMPTY, 0, 0},
                                         EntryCase{"EscapeOnEmptyField", "E", ENTRY_EMPTY, 0, 0},
                                         EntryCase{"NumberThenEnter", "42\r", ENTRY_NUMBER, 42, 0},
                                         EntryCase{"ZeroIsANumber", "0\r", ENTRY_NUMBER, 0, 0},
                                         EntryCase{"EscapeAfterDigitsKeepsTheNumber", "42E", ENTRY_ESCAPED, 42, 0},
                                         EntryCase{"EditingKeysWaitForADigit", "B<D5\r", ENTRY_NUMBER, 5, 0},
                                         EntryCase{"BackspaceAfterDigits", "123B\r", ENTRY_NUMBER, 12, 0},
                                         EntryCase{"FiveDigitsKeepTheLastFour", "12345\r", ENTRY_NUMBER, 2345, 0},
                                         EntryCase{"InsertAtTheCursor", "12<3\r", ENTRY_NUMBER, 132, 0},
                                         EntryCase{"OtherKeysRingTheBell", "x1y\r", ENTRY_NUMBER, 1, 2}),
                         [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The caller names the key that escapes. With 0 passed for it, Escape is treated like any unknown
// key.
TEST(EntryEditor, WithoutAnEscapeKeyEscapeRingsTheBell) {
    NumberField field = entry_field(2);
    EXPECT_EQ(entry_key(field, KEY_ESCAPE, 0), FieldAction::Bell);
}

}  // namespace
}  // namespace velta
