// SPDX-License-Identifier: MIT
#include "velta/number_editor.h"

#include <algorithm>
#include <cstdlib>

#include "velta/velta.h"

namespace velta {

namespace {

// Edits numbers on screen as arrays of single digits. Both editors build a field, hand each key to
// a key rule that changes the field and returns an action, and let that action decide between
// redrawing, ringing the bell and ending. The flags set along the way tell the result functions
// whether the operator changed anything. Widths are clamped here because the digit array is sized
// for the largest one.
int clamp_width(int width) { return std::clamp(width, 1, MAX_FIELD_WIDTH); }

bool is_digit_key(int key) { return key >= '0' && key <= '9'; }

// The digits from the cursor up move one place up; the key's digit goes in
// at the cursor. A digit pushed to position `width` drops out of the value.
void insert_digit(NumberField& field, int digit) {
    // Runs from the top down so that no digit is overwritten before it is copied; the highest
    // write is position width + 1, the array's last at full width. With 1234 shown and the cursor
    // on the units, key 5 leaves 2345 and pushes the 1 into the hidden place.
    for (int k = field.width; k >= field.position; --k) field.digits[k + 1] = field.digits[k];
    field.digits[field.position] = digit;
}

// Drops the units digit wherever the cursor stands.
void backspace_digit(NumberField& field) {
    // The hidden digit comes back into view here: 2345 with a hidden 1 becomes 1234.
    for (int k = 0; k <= field.width; ++k) field.digits[k] = field.digits[k + 1];
    field.digits[field.width] = 0;
}

// Drops the digit at the cursor. The entry editor leaves the top digit as
// the shift made it.
void delete_digit(NumberField& field, bool zero_top) {
    // Digits below the cursor stay: 1234 with the cursor on the 3 becomes 124.
    for (int k = field.position; k <= field.width; ++k) field.digits[k] = field.digits[k + 1];
    if (zero_top) field.digits[field.width] = 0;
}

// Left raises the position because digits count from the units. The cursor can go one place past
// the top shown digit, onto the sign column.
FieldAction move_cursor(NumberField& field, int key) {
    if (key == KEY_LEFT && field.position < field.width) {
        ++field.position;
        field.cursor_moved = true;
        return FieldAction::Moved;
    }
    if (key == KEY_RIGHT && field.position > 0) {
        --field.position;
        field.cursor_moved = true;
        return FieldAction::Moved;
    }
    return FieldAction::None;
}

// Backspace, Delete and the arrows, shared by both editors.
FieldAction editing_key(NumberField& field, int key, bool zero_top_on_delete) {
    if (key == KEY_BACKSPACE || key == KEY_DELETE) {
        // On the sign column neither key does anything, not even Backspace, which elsewhere
        // ignores the cursor.
        if (field.position >= field.width) return FieldAction::None;
        if (key == KEY_BACKSPACE)
            backspace_digit(field);
        else
            delete_digit(field, zero_top_on_delete);
        field.edited = true;
        // The sign belongs to the offered value alone: Backspace on -12 leaves 1, not -1.
        field.negative = false;
        return FieldAction::Redraw;
    }
    return move_cursor(field, key);
}

bool is_editing_key(int key) {
    return key == KEY_BACKSPACE || key == KEY_DELETE || key == KEY_LEFT || key == KEY_RIGHT;
}

}  // namespace

NumberField parameter_field(int width, int value) {
    NumberField field;
    field.width = clamp_width(width);
    field.negative = value < 0;
    // The digits hold the absolute value and the flag holds the sign; the loop fills the hidden
    // position too.
    int magnitude = std::abs(value);
    for (int k = 0; k <= field.width; ++k) {
        field.digits[k] = magnitude % 10;
        magnitude /= 10;
    }
    return field;
}

NumberField entry_field(int width) {
    NumberField field;
    field.width = clamp_width(width);
    return field;
}

// With 17 offered, keys 4 and 2 give 42, as the first digit clears the field and the second finds
// digit_typed set. Left and then 5 gives 157, as the cursor move keeps the 17.
FieldAction parameter_key(NumberField& field, int key) {
    if (is_digit_key(key)) {
        // Typing straight away replaces the offered value; after an editing
        // key or a cursor move the digit goes into the number shown.
        if (!field.digit_typed && !field.edited && !field.cursor_moved) {
            std::fill(std::begin(field.digits), std::end(field.digits), 0);
        }
        field.digit_typed = true;
        field.negative = false;
        insert_digit(field, key - '0');
        return FieldAction::Redraw;
    }
    if (is_editing_key(key)) return editing_key(field, key, true);
    if (key == KEY_INSERT) return FieldAction::None;
    if (key == KEY_ENTER) return FieldAction::Enter;
    return FieldAction::Bell;
}

FieldAction entry_key(NumberField& field, int key, int escape_key) {
    if (is_digit_key(key)) {
        field.digit_typed = true;
        insert_digit(field, key - '0');
        return FieldAction::Redraw;
    }
    if (is_editing_key(key)) {
        // Until a digit is typed the field is blank on screen, so there is nothing to edit. The
        // flag stays set when the digits are erased again, and Enter then yields the number 0.
        if (!field.digit_typed) return FieldAction::None;
        return editing_key(field, key, false);
    }
    if (key == KEY_INSERT) return FieldAction::None;
    if (key == KEY_ENTER) return FieldAction::Enter;
    // An escape_key of 0 means the field has no escape key.
    if (escape_key != 0 && key == escape_key) return FieldAction::Escape;
    return FieldAction::Bell;
}

int field_value(const NumberField& field) {
    int value = 0;
    for (int k = field.width - 1; k >= 0; --k) value = value * 10 + field.digits[k];
    return value;
}

int parameter_result(const NumberField& field, int offered_value) {
    // A cursor move alone does not count as a change, so an offered negative value comes back with
    // its sign.
    if (!field.digit_typed && !field.edited) return offered_value;
    return field_value(field);
}

int entry_result(const NumberField& field, FieldAction ending, int escape_key, std::int16_t& result_place) {
    result_place = 0;
    // Without an escape key an empty field counts as the number 0; with one it is reported as
    // empty, whichever key ended it.
    if (!field.digit_typed && escape_key != 0) return ENTRY_EMPTY;
    result_place = static_cast<std::int16_t>(field_value(field));
    return ending == FieldAction::Escape ? ENTRY_ESCAPED : ENTRY_NUMBER;
}

std::string field_text(const NumberField& field) {
    std::string text(static_cast<std::size_t>(field.width) + 1, ' ');
    int first_shown = field.width;  // index of the leftmost digit shown
    bool shown = false;
    for (int k = field.width - 1; k >= 0; --k) {
        // Index 0 is the sign column, so digit k stands at width - k: at width 4, -17 becomes two
        // blanks, the minus sign and 17.
        const int index = field.width - k;
        if (field.digits[k] != 0 || shown || k == 0) {
            if (!shown) first_shown = index;
            shown = true;
            text[static_cast<std::size_t>(index)] = static_cast<char>('0' + field.digits[k]);
        }
    }
    if (field.negative) text[static_cast<std::size_t>(first_shown - 1)] = '-';
    return text;
}

namespace {

// Shows the digit columns; the column left of them only when a minus sign
// stands or stood there, so the field never writes over what is before it.
void show_field(int row, int column, const NumberField& field, bool& front_column_used) {
    const std::string text = field_text(field);
    // Once a minus sign disappears, one more redraw must start at the front column to blank it.
    const int from = text[0] != ' ' || front_column_used ? 0 : 1;
    front_column_used = text[0] != ' ';
    print_at(row, column + from, "%s", text.c_str() + from);
}

void show_field_cursor(int row, int column, const NumberField& field) {
    set_cursor(row, column + field.width - field.position);
}

}  // namespace

int edit_number(int row, int column, int width, int value) {
    NumberField field = parameter_field(width, value);
    bool front_column_used = false;
    show_field(row, column, field, front_column_used);
    for (;;) {
        // Printing the field moves the screen cursor, so it is put back before each key is read.
        show_field_cursor(row, column, field);
        const FieldAction action = parameter_key(field, read_key());
        if (action == FieldAction::Enter) break;
        if (action == FieldAction::Redraw) show_field(row, column, field, front_column_used);
        if (action == FieldAction::Bell) ring_bell();
    }
    return parameter_result(field, value);
}

int enter_number(int row, int column, int width, std::int16_t& result_place, int escape_key) {
    NumberField field = entry_field(width);
    bool front_column_used = false;
    // Blanks the sign column as well as the digits; no 0 appears before the first key.
    print_at(row, column, "%*s", field.width + 1, "");
    FieldAction action = FieldAction::None;
    for (;;) {
        show_field_cursor(row, column, field);
        // The action is kept beyond the loop because entry_result must tell Enter from Escape.
        action = entry_key(field, read_key(), escape_key);
        if (action == FieldAction::Enter || action == FieldAction::Escape) break;
        if (action == FieldAction::Redraw) show_field(row, column, field, front_column_used);
        if (action == FieldAction::Bell) ring_bell();
    }
    return entry_result(field, action, escape_key, result_place);
}

}  // namespace velta
