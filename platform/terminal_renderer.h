// SPDX-License-Identifier: MIT
// The screen on a terminal: the page drawn full-screen, only the cells that
// changed since the last drawing sent again, the cursor placed where the
// page has it. A terminal smaller than the page shows a one-line notice
// instead, so nothing is written outside it.
#pragma once

#include <optional>
#include <string>

#include "platform/screen_page.h"

namespace platform {

// A terminal's size in character cells; 0 where the terminal does not say
// (a serial console), which is taken as large enough.
struct TerminalSize {
    int rows = 0;
    int columns = 0;
};

class TerminalRenderer {
public:
    // The text that brings the terminal from what it shows to `page`
    // (everything on the first call or after resized).
    std::string update_text(const ScreenPage& page);
    // The terminal now has `size` and may have lost what it showed: the next
    // update clears it and draws everything.
    void resized(TerminalSize size);
    // True while the terminal is too small for the page, which it does not
    // show (the notice stands in its place).
    bool hides_page() const;

private:
    std::string page_text(const ScreenPage& page);

    std::optional<ScreenPage> shown_;
    TerminalSize size_;
    bool clear_first_ = false;
    bool notice_shown_ = false;
};

// The SGR sequence for a video attribute: 0x07 is the terminal's normal
// colours, 0x70 reverse video, other attributes their CGA colours.
std::string attribute_sgr(std::uint8_t attribute);

// The size of the terminal on standard output.
TerminalSize terminal_size();
// Catches the resize signal; terminal_size_changed is then true once after
// each resize. The signal interrupts a wait for input, which then redraws.
void watch_terminal_size();
bool terminal_size_changed();

}  // namespace platform
