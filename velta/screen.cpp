// SPDX-License-Identifier: MIT
// Screen and keyboard services on the BIOS text page and the DOS key read.

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "velta/velta.h"

namespace velta {

void scroll_window(int lines, int top_row, int bottom_row, int left_column, int right_column, std::uint8_t attribute) {
    platform::scroll_window_up(lines, top_row, left_column, bottom_row, right_column, attribute);
}

// Both clears blank their whole window (a scroll by 0 lines). Scrolling by
// one line fewer than the window holds would carry the bottom row, which a
// long error list fills, up to the top of the cleared area.
void clear_screen() { scroll_window(0, 0, 24, 0, 79, NORMAL_ATTRIBUTE); }

void clear_lower_window() { scroll_window(0, 13, 24, 0, 79, NORMAL_ATTRIBUTE); }

void set_cursor(int row, int column) { platform::set_cursor(row, column); }

void write_attr_string(int row, int column, const char* text, std::uint8_t attribute) {
    for (const char* c = text; *c != '\0'; ++c) {
        set_cursor(row, column);
        platform::write_char_attr(static_cast<std::uint8_t>(*c), attribute, 1);
        ++column;
    }
}

void print_at(int row, int column, const char* format, ...) {
    set_cursor(row, column);
    char text[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) platform::screen_write(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

void ring_bell() { platform::screen_printf("%c", BELL); }

int read_key() {
    const int key = platform::read_key();
    if (key != 0) return key;
    return 128 + platform::read_key();
}

int upper_case(int key) { return key >= 'a' && key <= 'z' ? key - 32 : key; }

void leave_program(const char* farewell, int status) {
    clear_screen();
    set_cursor(0, 0);
    platform::screen_printf("%s", farewell);
    platform::exit_program(status);
}

}  // namespace velta
