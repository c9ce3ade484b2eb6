// The screen on a terminal: the page drawn full-screen, only the cells that
// changed since the last drawing sent again, the cursor placed where the
// page has it.
#pragma once

#include <optional>
#include <string>

#include "platform/screen_page.h"

namespace platform {

class TerminalRenderer {
public:
    // The text that brings the terminal from what it shows to `page`
    // (everything on the first call or after forget_shown).
    std::string update_text(const ScreenPage& page);
    void forget_shown() { shown_.reset(); }

private:
    std::optional<ScreenPage> shown_;
};

// The SGR sequence for a video attribute: 0x07 is the terminal's normal
// colours, 0x70 reverse video, other attributes their CGA colours.
std::string attribute_sgr(std::uint8_t attribute);

}  // namespace platform
