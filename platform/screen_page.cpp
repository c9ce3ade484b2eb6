// SPDX-License-Identifier: MIT
#include "platform/screen_page.h"

#include <algorithm>

#include "platform/cp437.h"

namespace platform {

namespace {

// Applies cursor moves, scrolls, character writes and teletype output to a ScreenPage in place,
// and turns a page into text. Teletype bytes that print go through draw, which moves the cursor
// and calls line_feed at the end of a row; line_feed scrolls the whole page once the cursor is on
// the bottom row. The cursor in the page is the shared state: cells are indexed by it unchecked,
// so it must stay on the page, and page_set_cursor clamps it for that reason.
constexpr std::uint8_t BELL = 0x07;
constexpr std::uint8_t BACKSPACE = 0x08;
constexpr std::uint8_t TAB = 0x09;
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
constexpr int TAB_WIDTH = 8;

// Cuts the window to the page; false when nothing of it is left.
bool clip(ScreenWindow& window) {
    window.top_row = std::max(window.top_row, 0);
    window.left_column = std::max(window.left_column, 0);
    window.bottom_row = std::min(window.bottom_row, SCREEN_ROWS - 1);
    window.right_column = std::min(window.right_column, SCREEN_COLUMNS - 1);
    // A window wholly off the page ends up inverted: top row 30 stays 30 while the bottom is cut
    // to 24.
    return window.top_row <= window.bottom_row && window.left_column <= window.right_column;
}

void copy_row(ScreenPage& page, const ScreenWindow& window, int from_row, int to_row) {
    for (int column = window.left_column; column <= window.right_column; ++column)
        page.at(to_row, column) = page.at(from_row, column);
}

void blank_row(ScreenPage& page, const ScreenWindow& window, int row, std::uint8_t attribute) {
    for (int column = window.left_column; column <= window.right_column; ++column)
        page.at(row, column) = ScreenCell{' ', attribute};
}

int lines_to_move(int lines, const ScreenWindow& window) {
    const int height = window.bottom_row - window.top_row + 1;
    // For rows 5 to 9 the height is 5, so 0, a negative count or 7 all give 5, while 2 stays 2.
    return (lines <= 0 || lines >= height) ? height : lines;
}

void line_feed(ScreenPage& page) {
    if (page.cursor_row < SCREEN_ROWS - 1) {
        ++page.cursor_row;
        return;
    }
    // The BIOS fills the new bottom line with the attribute found at the
    // cursor.
    const std::uint8_t attribute = page.at(page.cursor_row, page.cursor_column).attribute;
    page_scroll_up(page, 1, ScreenWindow{}, attribute);
}

void draw(ScreenPage& page, std::uint8_t character) {
    page.at(page.cursor_row, page.cursor_column).character = character;
    if (++page.cursor_column == SCREEN_COLUMNS) {
        // The column returns to 0 before line_feed, which reads the attribute at the cursor;
        // column 80 of the bottom row would lie outside the cell array.
        page.cursor_column = 0;
        line_feed(page);
    }
}

}  // namespace

void page_set_cursor(ScreenPage& page, int row, int column) {
    page.cursor_row = std::clamp(row, 0, SCREEN_ROWS - 1);
    page.cursor_column = std::clamp(column, 0, SCREEN_COLUMNS - 1);
}

void page_scroll_up(ScreenPage& page, int lines, ScreenWindow window, std::uint8_t attribute) {
    if (!clip(window)) return;
    const int moved = lines_to_move(lines, window);
    // Runs downwards so that each row is read before it is overwritten. With rows 5 to 9 and 2
    // lines, 7, 8 and 9 go to 5, 6 and 7, then 8 and 9 are blanked.
    for (int row = window.top_row; row + moved <= window.bottom_row; ++row) copy_row(page, window, row + moved, row);
    for (int row = std::max(window.top_row, window.bottom_row - moved + 1); row <= window.bottom_row; ++row)
        blank_row(page, window, row, attribute);
}

void page_scroll_down(ScreenPage& page, int lines, ScreenWindow window, std::uint8_t attribute) {
    if (!clip(window)) return;
    const int moved = lines_to_move(lines, window);
    // Runs upwards, as the rows now move down and the lower ones must be read first.
    for (int row = window.bottom_row; row - moved >= window.top_row; --row) copy_row(page, window, row - moved, row);
    for (int row = window.top_row; row <= std::min(window.bottom_row, window.top_row + moved - 1); ++row)
        blank_row(page, window, row, attribute);
}

void page_write_char_attr(ScreenPage& page, std::uint8_t character, std::uint8_t attribute, int count) {
    // From row 24, column 78 the index is 1998, so at most two cells are written.
    int cell = page.cursor_row * SCREEN_COLUMNS + page.cursor_column;
    for (int written = 0; written < count && cell < SCREEN_ROWS * SCREEN_COLUMNS; ++written, ++cell)
        page.cells[static_cast<std::size_t>(cell)] = ScreenCell{character, attribute};
}

Teletype page_teletype(ScreenPage& page, std::uint8_t character) {
    switch (character) {
        case BELL: return Teletype::Bell;
        case BACKSPACE:
            if (page.cursor_column > 0) --page.cursor_column;
            break;
        case LINE_FEED: line_feed(page); break;
        case CARRIAGE_RETURN: page.cursor_column = 0; break;
        case TAB:
            // Draws at least one blank, so column 8 goes on to 16; from column 79 the wrap to 0
            // ends the loop.
            do draw(page, ' ');
            while (page.cursor_column % TAB_WIDTH != 0);
            break;
        default: draw(page, character); break;
    }
    return Teletype::Quiet;
}

std::string page_snapshot_text(const ScreenPage& page) {
    std::string text;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        int end = SCREEN_COLUMNS;
        while (end > 0 && (page.at(row, end - 1).character == ' ' || page.at(row, end - 1).character == 0)) --end;
        // Zero bytes before the last visible character are still passed on; only trailing ones are
        // dropped.
        for (int column = 0; column < end; ++column) append_cp437_utf8(text, page.at(row, column).character);
        text += '\n';
    }
    text += "\f\n";
    return text;
}

}  // namespace platform
