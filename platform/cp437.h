// SPDX-License-Identifier: MIT
// Code page 437, the PC's character set, as Unicode: the glyphs the video
// adapter draws for every byte, the control range included (0x10 is ►).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

char32_t cp437_to_unicode(std::uint8_t character);

// Appends the UTF-8 form of the glyph of `character`; 0x00 shows as a blank.
void append_cp437_utf8(std::string& text, std::uint8_t character);

}  // namespace platform
