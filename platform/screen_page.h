// SPDX-License-Identifier: MIT
// The 80x25 text page of the video adapter as data: a character and an
// attribute per cell, and the cursor. The rules of the BIOS functions and of
// teletype output live here, free of any terminal, so they can be tested on
// their own; the renderers only show a page.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

inline constexpr std::uint8_t NORMAL_ATTRIBUTE = 0x07;  // light grey on black

struct ScreenCell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = NORMAL_ATTRIBUTE;
    bool operator==(const ScreenCell&) const = default;
};

struct ScreenPage {
    std::array<ScreenCell, SCREEN_ROWS * SCREEN_COLUMNS> cells{};
    int cursor_row = 0;
    int cursor_column = 0;

    ScreenCell& at(int row, int column) { return cells[static_cast<std::size_t>(row * SCREEN_COLUMNS + column)]; }
    const ScreenCell& at(int row, int column) const {
        return cells[static_cast<std::size_t>(row * SCREEN_COLUMNS + column)];
    }
};

// A window of the page, corners included, as the scroll functions take it.
struct ScreenWindow {
    int top_row = 0;
    int left_column = 0;
    int bottom_row = SCREEN_ROWS - 1;
    int right_column = SCREEN_COLUMNS - 1;
};

enum class Teletype { Quiet, Bell };

// Function 02h; a position off the page is brought to its nearest edge.
void page_set_cursor(ScreenPage& page, int row, int column);
// Functions 06h and 07h: `lines` 0, or at least the window's height,
// blanks the whole window. A window reaching past the page is cut to it.
void page_scroll_up(ScreenPage& page, int lines, ScreenWindow window, std::uint8_t attribute);
void page_scroll_down(ScreenPage& page, int lines, ScreenWindow window, std::uint8_t attribute);
// Function 09h: `count` copies from the cursor on, running on into the next
// rows and stopping at the end of the page; the cursor stays.
void page_write_char_attr(ScreenPage& page, std::uint8_t character, std::uint8_t attribute, int count);
// Teletype output: CR to column 0, LF one row down, backspace one column
// left (nothing erased), bell rings, TAB to the next multiple of 8; any
// other byte is drawn with the cell's attribute kept. Past column 79 the
// cursor wraps to the next row; below row 24 the page scrolls up one line.
Teletype page_teletype(ScreenPage& page, std::uint8_t character);

// The page as text: 25 lines, UTF-8, trailing blanks removed, then a line
// holding only a form feed.
std::string page_snapshot_text(const ScreenPage& page);

}  // namespace platform
