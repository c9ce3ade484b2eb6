// SPDX-License-Identifier: MIT
// The two numeric field editors: the parameter editor of the dialog
// (`edit_number`) and the entry editor of the bad-block entry
// (`enter_number`). The key rules work on a plain field record so that they
// can be checked without a screen; the editors show the field and read the
// keys.
#pragma once

#include <cstdint>
#include <string>

namespace velta {

inline constexpr int MAX_FIELD_WIDTH = 4;

// The working copy of a field: width + 2 decimal digits, the units digit at
// position 0. Position `width` is the hidden digit a fifth key pushes up to;
// it is shown nowhere and not part of the value.
struct NumberField {
    int width = MAX_FIELD_WIDTH;
    int digits[MAX_FIELD_WIDTH + 2] = {};
    int position = 0;           // the cursor's digit, 0 = units
    bool digit_typed = false;   // a digit key has been pressed
    bool edited = false;        // Backspace or Delete changed the shown digits
    bool cursor_moved = false;  // an arrow moved the cursor
    bool negative = false;      // the offered value was below zero
};

enum class FieldAction {
    None,    // nothing to show again (Insert, an arrow at its end)
    Redraw,  // the digits changed
    Moved,   // only the cursor moved
    Bell,    // a key the editor does not take
    Enter,   // the field is finished
    Escape,  // the entry editor's escape key
};

// The parameter editor's field, offering `value`.
NumberField parameter_field(int width, int value);
// The entry editor's field, empty.
NumberField entry_field(int width);

FieldAction parameter_key(NumberField& field, int key);
FieldAction entry_key(NumberField& field, int key, int escape_key);

// The sum of digit k x 10^k for the shown positions.
int field_value(const NumberField& field);
// What the parameter editor returns once Enter was pressed: the offered
// value when the digits were left alone, else the digits shown.
int parameter_result(const NumberField& field, int offered_value);

enum EntryResult { ENTRY_NUMBER = 0, ENTRY_EMPTY = 1, ENTRY_ESCAPED = 2 };
// How the entry editor ends once `ending` (Enter or Escape) came: the
// result place gets 0, or the number typed; the result says which.
int entry_result(const NumberField& field, FieldAction ending, int escape_key, std::int16_t& result_place);

// The width + 1 characters of columns `column` to `column` + width: blanks
// for leading zeros, the units digit always shown, a minus sign in front of
// an offered negative value that has not been edited.
std::string field_text(const NumberField& field);

// The screen editors.
int edit_number(int row, int column, int width, int value);
int enter_number(int row, int column, int width, std::int16_t& result_place, int escape_key);

}  // namespace velta
