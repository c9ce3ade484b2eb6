// SPDX-License-Identifier: MIT
// The BIOS video services and the DOS screen output on the one page, and
// the choice of how that page is shown.
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/display.h"
#include "platform/headless_renderer.h"
#include "platform/lifecycle.h"
#include "platform/screen_page.h"
#include "platform/terminal_mode.h"
#include "platform/terminal_renderer.h"

namespace platform {

bool screen_dirty = false;

namespace {

using Clock = std::chrono::steady_clock;

// Often enough for progress to look live, seldom enough that a pass which
// updates its counters per track spends its time on the drive.
constexpr auto TERMINAL_REFRESH_INTERVAL = std::chrono::milliseconds(30);

Display display_kind = Display::Screen;
Renderer renderer = Renderer::None;
ScreenPage page;
TerminalRenderer terminal;
Clock::time_point last_render{};

bool on_console() { return display_kind == Display::Console; }

// A terminal that changed its size may have lost what it showed: the
// renderer draws the whole page again, or its notice while too small.
void render_terminal_now() {
    if (terminal_size_changed()) terminal.resized(terminal_size());
    const std::string text = terminal.update_text(page);
    write_terminal(text.data(), text.size());
    last_render = Clock::now();
    screen_dirty = false;
}

void page_changed() {
    if (renderer != Renderer::Terminal) return;
    screen_dirty = true;
    render_if_due();
    if (screen_dirty) wait_for_next_port_access();
}

void ring_bell() {
    if (renderer == Renderer::Headless) {
        headless_ring_bell();
    } else if (renderer == Renderer::Terminal) {
        render_terminal_now();
        write_terminal("\a", 1);
    }
}

void teletype(std::uint8_t character) {
    if (page_teletype(page, character) == Teletype::Bell) ring_bell();
}

}  // namespace

void open_display(Display display) {
    display_kind = display;
    if (display == Display::Console) {
        renderer = Renderer::None;
        // Progress marks and prompts show within moments of being printed,
        // not at the next line end.
        if (isatty(STDOUT_FILENO))
            console_output::show_live();
        else
            console_output::write_from_one_thread();
        return;
    }
    page = ScreenPage{};
    enter_raw_keyboard();
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        renderer = Renderer::Terminal;
        enter_alternate_screen();
        watch_terminal_size();
        terminal.resized(terminal_size());
        render_terminal_now();
    } else {
        renderer = Renderer::Headless;
    }
}

namespace {

// On DOS the screen keeps what a program last showed after it ends (velta's
// " exit VELTA ", an ESDI menu); leaving the alternate screen would lose
// it, so its lines down to the last one in use are written on the normal
// screen.
void leave_last_page_on_terminal() {
    std::string text = page_snapshot_text(page);
    text.resize(text.size() - 2);  // the form-feed line
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    if (text == "\n") return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void close_display() {
    switch (renderer) {
        case Renderer::None: break;
        case Renderer::Headless: headless_write_page(page); break;
        case Renderer::Terminal:
            render_terminal_now();
            leave_alternate_screen();
            leave_last_page_on_terminal();
            break;
    }
    renderer = Renderer::None;
    restore_keyboard();
}

void show_page_for_key_wait() {
    switch (renderer) {
        case Renderer::None: std::fflush(stdout); break;
        case Renderer::Headless: headless_write_page(page); break;
        case Renderer::Terminal: render_terminal_now(); break;
    }
}

void redraw_if_resized() {
    if (renderer != Renderer::Terminal || !terminal_size_changed()) return;
    terminal.resized(terminal_size());
    render_terminal_now();
}

bool page_hidden() { return renderer == Renderer::Terminal && terminal.hides_page(); }

void render_if_due() {
    if (renderer != Renderer::Terminal || !screen_dirty) return;
    if (Clock::now() - last_render >= TERMINAL_REFRESH_INTERVAL) render_terminal_now();
}

void set_cursor(int row, int column) {
    page_set_cursor(page, row, column);
    page_changed();
}

void scroll_window_up(int lines, int top_row, int left_column, int bottom_row, int right_column,
                      std::uint8_t attribute) {
    page_scroll_up(page, lines, ScreenWindow{top_row, left_column, bottom_row, right_column}, attribute);
    page_changed();
}

void scroll_window_down(int lines, int top_row, int left_column, int bottom_row, int right_column,
                        std::uint8_t attribute) {
    page_scroll_down(page, lines, ScreenWindow{top_row, left_column, bottom_row, right_column}, attribute);
    page_changed();
}

void write_char_attr(std::uint8_t character, std::uint8_t attribute, int count) {
    page_write_char_attr(page, character, attribute, count);
    page_changed();
}

void put_screen_char(char character) {
    if (on_console()) {
        std::fputc(character, stdout);
        return;
    }
    teletype(static_cast<std::uint8_t>(character));
    page_changed();
}

int screen_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (on_console()) {
        const int written = std::vprintf(format, arguments);
        va_end(arguments);
        return written;
    }
    va_list again;
    va_copy(again, arguments);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    std::vector<char> large;
    const char* text = small;
    if (length >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    screen_write(text, static_cast<std::size_t>(length));
    return length;
}

void screen_write(const char* text, std::size_t length) {
    if (on_console()) {
        std::fwrite(text, 1, length, stdout);
        return;
    }
    // Formatted output goes through a C text stream, which writes CR LF for
    // each newline.
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') teletype('\r');
        teletype(static_cast<std::uint8_t>(text[i]));
    }
    page_changed();
}

void put_char(char character) { put_screen_char(character); }

void print_dollar_string(const char* text) {
    for (; *text != '$' && *text != '\0'; ++text) put_screen_char(*text);
}

}  // namespace platform
