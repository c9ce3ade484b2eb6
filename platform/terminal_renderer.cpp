// SPDX-License-Identifier: MIT
#include "platform/terminal_renderer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "platform/cp437.h"

namespace platform {

namespace {

// Builds the escape-sequence text that brings a terminal up to date with a page of character
// cells. update_text chooses between the page and the too-small notice, and page_text sends the
// cells that differ from shown_, its copy of the page last drawn. Nothing is written here: shown_
// is updated as the text is built, so the caller has to send every text returned, in order. After
// a resize the new size must go to resized, which discards that copy.
constexpr std::uint8_t REVERSE_ATTRIBUTE = 0x70;
constexpr std::uint8_t BRIGHT = 0x08;
constexpr std::uint8_t BLINK = 0x80;

// CGA colour numbers (blue, green, red bits) in ANSI order (red, green, blue).
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char CLEAR_SCREEN[] = "\x1b[0m\x1b[H\x1b[2J";

// The handler does no more than set this flag; the redrawing is left to ordinary code.
volatile std::sig_atomic_t size_changed = 0;

void on_terminal_resize(int) { size_changed = 1; }

bool too_small(TerminalSize size) {
    const bool known = size.rows > 0 && size.columns > 0;
    return known && (size.rows < SCREEN_ROWS || size.columns < SCREEN_COLUMNS);
}

// One line at the top: the size needed and the size there is, cut to the
// terminal's width, the last column left free so no terminal wraps.
std::string size_notice(TerminalSize size) {
    char notice[128];
    std::snprintf(notice, sizeof notice, "This program needs %dx%d; the terminal is %dx%d.", SCREEN_COLUMNS,
                  SCREEN_ROWS, size.columns, size.rows);
    std::string text = notice;
    // too_small lets only sizes with at least one column through to here, so columns - 1 cannot go
    // negative. A 40-column terminal gets 39 characters.
    text.resize(std::min(text.size(), static_cast<std::size_t>(size.columns - 1)));
    return text;
}

void append_move(std::string& text, int row, int column) {
    char move[32];
    // Terminal positions count from 1, page positions from 0.
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
    text += move;
}

}  // namespace

std::string attribute_sgr(std::uint8_t attribute) {
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    // The leading 0 resets everything, so nothing carries over from the attribute before: 0x1F
    // gives 0;37;44;1.
    std::string sgr = "\x1b[0";
    // Bright and blink are set aside before the comparison, so 0xF8 is still reverse video, with
    // ;1 and ;5 added.
    const int colours = attribute & ~(BRIGHT | BLINK);
    if (colours == REVERSE_ATTRIBUTE)
        sgr += ";7";
    else if (colours != NORMAL_ATTRIBUTE)
        sgr += ";3" + std::to_string(ANSI_COLOUR[foreground]) + ";4" + std::to_string(ANSI_COLOUR[background]);
    if ((attribute & BRIGHT) != 0) sgr += ";1";
    if ((attribute & BLINK) != 0) sgr += ";5";
    return sgr + "m";
}

void TerminalRenderer::resized(TerminalSize size) {
    size_ = size;
    shown_.reset();
    clear_first_ = true;
}

bool TerminalRenderer::hides_page() const { return too_small(size_); }

std::string TerminalRenderer::update_text(const ScreenPage& page) {
    if (too_small(size_)) {
        // The notice stays as it is until the next resize, so there is nothing to send.
        if (notice_shown_ && !clear_first_) return "";
        notice_shown_ = true;
        clear_first_ = false;
        return CLEAR_SCREEN + size_notice(size_);
    }
    std::string text;
    if (clear_first_ || notice_shown_) text = CLEAR_SCREEN;
    clear_first_ = false;
    notice_shown_ = false;
    return text + page_text(page);
}

std::string TerminalRenderer::page_text(const ScreenPage& page) {
    std::string text;
    int at_row = -1;
    int at_column = -1;
    // No attribute equals -1, so the first cell sent always brings its own sequence.
    int current_attribute = -1;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const ScreenCell& cell = page.at(row, column);
            if (shown_ && shown_->at(row, column) == cell) continue;
            if (row != at_row || column != at_column) append_move(text, row, column);
            if (cell.attribute != current_attribute) {
                text += attribute_sgr(cell.attribute);
                current_attribute = cell.attribute;
            }
            append_cp437_utf8(text, cell.character);
            at_row = row;
            // The terminal's cursor now stands here, so a changed cell right beside this one needs
            // no move. The first cell of the next row still gets one, which avoids relying on the
            // terminal to wrap.
            at_column = column + 1;
        }
    }
    if (current_attribute != -1) text += "\x1b[0m";
    // Drawing cells leaves the cursor after the last of them, so it is placed again even when the
    // page's own cursor has not moved. With no change at all the text stays empty.
    if (!shown_ || shown_->cursor_row != page.cursor_row || shown_->cursor_column != page.cursor_column ||
        !text.empty())
        append_move(text, page.cursor_row, page.cursor_column);
    shown_ = page;
    return text;
}

TerminalSize terminal_size() {
    winsize size{};
    // The zeros returned on failure count as an unknown size, so the page is still drawn.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return TerminalSize{};
    return TerminalSize{size.ws_row, size.ws_col};
}

void watch_terminal_size() {
    struct sigaction action {};
    action.sa_handler = on_terminal_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the signal wakes a wait for input
    sigaction(SIGWINCH, &action, nullptr);
}

bool terminal_size_changed() {
    if (size_changed == 0) return false;
    // Several resizes before this call are reported as one.
    size_changed = 0;
    return true;
}

}  // namespace platform
