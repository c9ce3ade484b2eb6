// SPDX-License-Identifier: MIT
// Text read from files, made fit for a terminal and for JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/printable_text.h"

namespace {

// Runs a table of byte strings through sim::printable_text and checks two things per row: the
// exact text that comes out, and that nlohmann::json can serialise it, since dump() throws on
// invalid UTF-8. Well-formed characters come back unchanged, while each byte of a control or
// malformed sequence becomes \x and two lowercase hex digits.
TEST(PrintableText, ControlsAndBytesThatAreNoUtf8AreEscapedAndTheRestPasses) {
    // The C1 row splits its literal after \x9b because a hex escape in C++ takes every hex digit
    // that follows, so the 2 of "2J" would join it.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "vex", "vex"},
        {"letters beyond ASCII", "v\xc3\xa9lta \xe2\x86\x92 \xf0\x9f\x92\xbe",
         "v\xc3\xa9lta \xe2\x86\x92 \xf0\x9f\x92\xbe"},
        {"a terminal title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a colour sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"line ends, tab and DEL", "a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"a C1 control, encoded",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"a lead byte cut short", "ab\xe2\x86", "ab\\xe2\\x86"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"Latin-1, as a file may hold it", "d\xe9j\xe0", "d\\xe9j\\xe0"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        const std::string shown = sim::printable_text(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Always valid UTF-8: JSON takes it.
        EXPECT_NO_THROW((void)nlohmann::json(shown).dump()) << c.name;
    }
}

}  // namespace
