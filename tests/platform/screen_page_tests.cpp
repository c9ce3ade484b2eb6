// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "platform/screen_page.h"
#include "platform/terminal_renderer.h"

namespace {

using platform::ScreenPage;
using platform::ScreenWindow;
using platform::Teletype;

// Control bytes act here as they do in page_teletype. The returned Teletype value is dropped, so a
// test that cares about the bell calls page_teletype itself.
void type(ScreenPage& page, const std::string& text) {
    for (const char ch : text) platform::page_teletype(page, static_cast<std::uint8_t>(ch));
}

// The characters of one row, trailing blanks removed.
std::string row_text(const ScreenPage& page, int row) {
    std::string text;
    for (int column = 0; column < platform::SCREEN_COLUMNS; ++column)
        text += static_cast<char>(page.at(row, column).character);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is "".
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Row r holds "row r" for every row.
ScreenPage numbered_page() {
    ScreenPage page;
    for (int row = 0; row < platform::SCREEN_ROWS; ++row) {
        platform::page_set_cursor(page, row, 0);
        // The longest text, "row 24", ends at column 5, so filling the bottom row neither wraps
        // nor scrolls the rows already written.
        type(page, "row " + std::to_string(row));
    }
    platform::page_set_cursor(page, 0, 0);
    return page;
}

TEST(Teletype, ControlCharactersMoveTheCursor) {
    ScreenPage page;
    // CR goes back to column 0, so X replaces a. LF keeps the column, so Y lands in column 1 of
    // the next row.
    type(page, "abc\rX\nY");
    EXPECT_EQ(row_text(page, 0), "Xbc");
    EXPECT_EQ(row_text(page, 1), " Y");
    // The cursor is at column 2 after Y. Two backspaces bring it to column 0, where Z replaces the
    // blank and Y survives.
    type(page, "\b\bZ");
    EXPECT_EQ(row_text(page, 1), "ZY") << "backspace moves left without erasing, and stops at column 0";
    EXPECT_EQ(page.cursor_column, 1);
    // The tab runs from column 1 to the stop at column 8 and writes blanks on its way, which is
    // why the Y in column 1 is gone.
    type(page, "\tT");
    EXPECT_EQ(row_text(page, 1), "Z       T");
}

TEST(Teletype, BellRingsAndLeavesThePage) {
    ScreenPage page;
    // The bell takes no cell and does not move the cursor, so the following 'a' still lands in
    // column 0.
    EXPECT_EQ(platform::page_teletype(page, 0x07), Teletype::Bell);
    EXPECT_EQ(platform::page_teletype(page, 'a'), Teletype::Quiet);
    EXPECT_EQ(row_text(page, 0), "a");
    EXPECT_EQ(page.cursor_column, 1);
}

TEST(Teletype, WrapsAtColumn80AndKeepsAttributes) {
    ScreenPage page;
    platform::page_set_cursor(page, 3, 78);
    // This colours cell 78 and leaves the cursor on it. The text then puts a at 78, b at 79 and c
    // at column 0 of row 4.
    platform::page_write_char_attr(page, ' ', 0x70, 1);
    type(page, "abc");
    EXPECT_EQ(row_text(page, 3), std::string(78, ' ') + "ab");
    EXPECT_EQ(row_text(page, 4), "c");
    EXPECT_EQ(page.at(3, 78).attribute, 0x70) << "teletype keeps the cell's attribute";
    EXPECT_EQ(page.cursor_row, 4);
    EXPECT_EQ(page.cursor_column, 1);
}

TEST(Teletype, ScrollsAtRow25) {
    ScreenPage page = numbered_page();
    platform::page_set_cursor(page, 24, 0);
    // "last" covers "row " and leaves the 24 behind. The line feed on row 24 then scrolls the page
    // by one, so "last24" ends on row 23 and "row 1" on row 0.
    type(page, "last\r\nnew");
    EXPECT_EQ(row_text(page, 0), "row 1");
    EXPECT_EQ(row_text(page, 23), "last24");
    EXPECT_EQ(row_text(page, 24), "new");
    EXPECT_EQ(page.cursor_row, 24);
}

TEST(Teletype, WritingTheLastCellScrollsThePage) {
    ScreenPage page = numbered_page();
    platform::page_set_cursor(page, 24, 79);
    // The scroll comes with the write to column 79, not with the next character. The old bottom
    // row is already on row 23 and the cursor is at column 0 of a blank row 24.
    type(page, "!");
    EXPECT_EQ(row_text(page, 23), "row 24" + std::string(73, ' ') + "!");
    EXPECT_EQ(row_text(page, 24), "");
    EXPECT_EQ(page.cursor_row, 24);
    EXPECT_EQ(page.cursor_column, 0);
}

TEST(WriteCharAttr, WritesCopiesWithoutMovingTheCursor) {
    ScreenPage page;
    platform::page_set_cursor(page, 2, 78);
    // Four copies from column 78 fill columns 78 and 79, then columns 0 and 1 of the next row.
    // Cell (3, 2) is the first one untouched and shows the page's initial attribute 0x07.
    platform::page_write_char_attr(page, 'x', 0x70, 4);
    EXPECT_EQ(row_text(page, 2), std::string(78, ' ') + "xx");
    EXPECT_EQ(row_text(page, 3), "xx");
    EXPECT_EQ(page.at(3, 1).attribute, 0x70);
    EXPECT_EQ(page.at(3, 2).attribute, 0x07);
    EXPECT_EQ(page.cursor_row, 2);
    EXPECT_EQ(page.cursor_column, 78);
}

TEST(WriteCharAttr, StopsAtTheEndOfThePage) {
    ScreenPage page;
    platform::page_set_cursor(page, 24, 79);
    // One cell is left from the cursor to the end of the page, so 999 of the copies are dropped.
    // They neither scroll the page nor start again at row 0.
    platform::page_write_char_attr(page, 'x', 0x07, 1000);
    EXPECT_EQ(row_text(page, 24), std::string(79, ' ') + "x");
    EXPECT_EQ(row_text(page, 0), "");
}

TEST(SetCursor, OffThePageGoesToTheEdge) {
    ScreenPage page;
    // Each coordinate is limited on its own: row 30 becomes 24 and column -2 becomes 0.
    platform::page_set_cursor(page, 30, -2);
    EXPECT_EQ(page.cursor_row, 24);
    EXPECT_EQ(page.cursor_column, 0);
}

TEST(ScrollWindow, UpMovesOnlyTheWindow) {
    ScreenPage page = numbered_page();
    // The window is top, left, bottom, right, with both ends included. Row 15 moves to 13 and row
    // 24 to 22; the two freed rows, 23 and 24, are blanked in attribute 0x70.
    platform::page_scroll_up(page, 2, ScreenWindow{13, 0, 24, 79}, 0x70);
    EXPECT_EQ(row_text(page, 12), "row 12");
    EXPECT_EQ(row_text(page, 13), "row 15");
    EXPECT_EQ(row_text(page, 22), "row 24");
    EXPECT_EQ(row_text(page, 23), "");
    EXPECT_EQ(page.at(24, 40).attribute, 0x70);
    EXPECT_EQ(page.at(12, 40).attribute, 0x07);
}

TEST(ScrollWindow, ColumnsOutsideTheWindowStay) {
    ScreenPage page;
    for (int row = 0; row < platform::SCREEN_ROWS; ++row) {
        platform::page_set_cursor(page, row, 0);
        // Row 0 is filled with A, row 1 with B, and so on to Y on row 24. Teletype output could
        // not do this, because filling the last cell would scroll the page.
        platform::page_write_char_attr(page, static_cast<std::uint8_t>('A' + row), 0x07, platform::SCREEN_COLUMNS);
    }
    // Columns 2 to 77 are 76 cells wide. Only they take the letter of the row below, so the two
    // cells at each edge keep their own row's letter.
    platform::page_scroll_up(page, 1, ScreenWindow{0, 2, 24, 77}, 0x07);
    EXPECT_EQ(row_text(page, 0), "AA" + std::string(76, 'B') + "AA");
    EXPECT_EQ(row_text(page, 24), "YY" + std::string(76, ' ') + "YY");
}

TEST(ScrollWindow, TwentyFourOfTwentyFiveLinesKeepsTheBottomLineOnTop) {
    ScreenPage page = numbered_page();
    // This is the largest count that still leaves a row to move: row 24 goes to row 0 and the
    // other 24 rows are blanked.
    platform::page_scroll_up(page, 24, ScreenWindow{0, 0, 24, 79}, 0x07);
    EXPECT_EQ(row_text(page, 0), "row 24");
    for (int row = 1; row < 25; ++row) EXPECT_EQ(row_text(page, row), "") << row;
}

TEST(ScrollWindow, ZeroOrTooManyLinesBlankTheWindow) {
    // The window has 12 rows, so 12 is the first count that leaves nothing to move and 99 is far
    // past it. Zero means blank the whole window, not do nothing.
    for (const int lines : {0, 12, 99}) {
        ScreenPage page = numbered_page();
        platform::page_scroll_up(page, lines, ScreenWindow{13, 0, 24, 79}, 0x07);
        EXPECT_EQ(row_text(page, 12), "row 12") << lines;
        for (int row = 13; row < 25; ++row) EXPECT_EQ(row_text(page, row), "") << lines << " row " << row;
        page = numbered_page();
        platform::page_scroll_down(page, lines, ScreenWindow{13, 0, 24, 79}, 0x07);
        EXPECT_EQ(row_text(page, 12), "row 12") << lines;
        for (int row = 13; row < 25; ++row) EXPECT_EQ(row_text(page, row), "") << lines << " row " << row;
    }
}

TEST(ScrollWindow, DownMovesRowsTowardTheBottom) {
    ScreenPage page = numbered_page();
    // The window has six rows. Rows 5 to 7 move to 8 to 10, whose old contents are lost, and rows
    // 5 to 7 become blank.
    platform::page_scroll_down(page, 3, ScreenWindow{5, 0, 10, 79}, 0x07);
    EXPECT_EQ(row_text(page, 4), "row 4");
    EXPECT_EQ(row_text(page, 5), "");
    EXPECT_EQ(row_text(page, 7), "");
    EXPECT_EQ(row_text(page, 8), "row 5");
    EXPECT_EQ(row_text(page, 10), "row 7");
    EXPECT_EQ(row_text(page, 11), "row 11");
}

TEST(ScrollWindow, WindowPastThePageIsCut) {
    ScreenPage page = numbered_page();
    // Bottom 40 and right 200 are cut to 24 and 79, so this scrolls rows 20 to 24 by one.
    platform::page_scroll_up(page, 1, ScreenWindow{20, 0, 40, 200}, 0x07);
    EXPECT_EQ(row_text(page, 20), "row 21");
    EXPECT_EQ(row_text(page, 24), "");
}

TEST(Snapshot, TwentyFiveLinesThenAFormFeedLine) {
    ScreenPage page;
    platform::page_set_cursor(page, 0, 2);
    type(page, "top   ");
    platform::page_set_cursor(page, 24, 0);
    type(page, "bottom");
    // Leading blanks stay, while the three typed after "top" are trimmed. The 23 newlines are the
    // empty rows 1 to 23.
    const std::string expected = "  top\n" + std::string(23, '\n') + "bottom\n\f\n";
    EXPECT_EQ(platform::page_snapshot_text(page), expected);
}

TEST(Snapshot, Cp437GlyphsAsUtf8) {
    ScreenPage page;
    // Codes such as 0x10 are drawn as glyphs, not obeyed as controls. 0x00 takes a cell and shows
    // as a blank, kept here because A follows it.
    for (const std::uint8_t ch : {0x10, 0xC9, 0xCD, 0xB0, 0x00, 0x41}) platform::page_teletype(page, ch);
    const std::string snapshot = platform::page_snapshot_text(page);
    EXPECT_EQ(snapshot.substr(0, snapshot.find('\n')), "\u25BA\u2554\u2550\u2591 A");
}

TEST(TerminalRenderer, SendsOnlyChangedCells) {
    platform::TerminalRenderer renderer;
    ScreenPage page;
    const std::string first = renderer.update_text(page);
    // The page has 80 x 25 = 2000 cells, so a full drawing is longer than 2000 bytes once the
    // control sequences are added.
    EXPECT_GT(first.size(), 2000u) << "the first drawing covers the whole page";
    EXPECT_EQ(renderer.update_text(page), "") << "nothing changed, nothing sent";

    platform::page_set_cursor(page, 15, 28);
    platform::page_teletype(page, 0x10);
    platform::page_set_cursor(page, 17, 30);
    platform::page_write_char_attr(page, 'V', 0x70, 1);
    // Terminal positions count from 1, so cell (15, 28) is sent as 16;29. The closing sequence
    // resets the attribute and puts the cursor at the page's own position, which
    // page_write_char_attr left on the V.
    EXPECT_EQ(renderer.update_text(page),
              "\x1b[16;29H\x1b[0m\u25BA"
              "\x1b[18;31H\x1b[0;7mV"
              "\x1b[0m\x1b[18;31H");
}

// Attributes are reset before the erase, since many terminals fill erased cells with the current
// background colour.
constexpr char CLEAR[] = "\x1b[0m\x1b[H\x1b[2J";

// Smaller than the page: the notice alone, once, cut before the last column;
// large enough again: the whole page.
TEST(TerminalRenderer, ATerminalTooSmallGetsTheNoticeUntilItIsLargeEnough) {
    platform::TerminalRenderer renderer;
    ScreenPage page;
    platform::page_teletype(page, 'A');
    // The size is given as rows, then columns, while the notice names columns first: {24, 80}
    // reads "80x24".
    renderer.resized({24, 80});
    EXPECT_EQ(renderer.update_text(page), std::string(CLEAR) + "This program needs 80x25; the terminal is 80x24.");
    platform::page_teletype(page, 'B');
    EXPECT_EQ(renderer.update_text(page), "") << "nothing drawn while too small";

    renderer.resized({25, 30});
    // With 30 columns the notice is cut to 29 characters, leaving the last column empty.
    EXPECT_EQ(renderer.update_text(page), std::string(CLEAR) + "This program needs 80x25; the");

    renderer.resized({25, 80});
    const std::string page_text = renderer.update_text(page);
    // rfind with position 0 tests for a prefix: the notice is cleared before the page is drawn.
    // The B typed while nothing was drawn must appear too.
    EXPECT_EQ(page_text.rfind(CLEAR, 0), 0u);
    EXPECT_GT(page_text.size(), 2000u) << "the whole page";
    EXPECT_NE(page_text.find("AB"), std::string::npos);
}

TEST(TerminalRenderer, ATerminalOfUnknownSizeGetsThePage) {
    platform::TerminalRenderer renderer;
    // A size of 0 by 0 counts as unknown, not as too small. One by one is a known size, and its
    // notice is cut to 0 characters.
    renderer.resized({0, 0});
    EXPECT_GT(renderer.update_text(ScreenPage{}).size(), 2000u);
    renderer.resized({1, 1});
    EXPECT_EQ(renderer.update_text(ScreenPage{}), CLEAR) << "no room for any of the notice";
}

TEST(TerminalRenderer, AttributesAsSgr) {
    EXPECT_EQ(platform::attribute_sgr(0x07), "\x1b[0m");
    EXPECT_EQ(platform::attribute_sgr(0x70), "\x1b[0;7m");
    EXPECT_EQ(platform::attribute_sgr(0x0F), "\x1b[0;1m");
    // The PC and the terminal order the colour bits differently. Background 1 is blue, sent as 44;
    // foreground 0xE is colour 6, sent as 33, plus the bright bit, sent as 1.
    EXPECT_EQ(platform::attribute_sgr(0x1E), "\x1b[0;33;44;1m");
}

}  // namespace
