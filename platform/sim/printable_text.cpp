// SPDX-License-Identifier: MIT
#include "platform/sim/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace sim {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (shortest
// form, no surrogate, at most U+10FFFF), or 0; its code point in `code`.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code) {
    // The first byte is read unchecked, so `text` must not be empty; the loop in printable_text
    // sees to that.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The bytes C0 AF decode to 0x2F, below the 0x80 that two bytes must reach, so this longer
    // spelling of '/' is refused.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void escape(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        // Four characters and the terminating null; without the cast a negative char would widen
        // to ffffff85 and be cut short.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<std::uint8_t>(c));
        out += hex;
    }
}

}  // namespace

// Control characters and bytes outside valid UTF-8 become \x and two hex digits; a backslash
// passes unchanged, so the result can be ambiguous.
std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, code);
        if (length == 0) {
            // Only one byte is dropped: in E2 41 the 'A' after the broken lead is kept.
            escape(out, text.substr(0, 1));
            text.remove_prefix(1);
            continue;
        }
        // U+0085, stored as C2 85, leaves as \xc2\x85.
        if (is_control(code))
            escape(out, text.substr(0, length));
        else
            out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace sim
