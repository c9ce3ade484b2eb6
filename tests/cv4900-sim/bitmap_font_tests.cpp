// SPDX-License-Identifier: MIT
// The font of the map's picture: letters with tails (and the comma) reach
// below the line the others stand on, so "flagged" cannot read "fla99ed"
// nor "map" "maP".
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "tools/cv4900-sim/bitmap_font.h"

namespace {

using cv4900_sim::font::CAP_HEIGHT;
using cv4900_sim::font::glyph;
using cv4900_sim::font::GLYPH_HEIGHT;

// Whether the character has ink in the rows `from` to `to` (inclusive).
bool inked(char c, int from, int to) {
    for (int r = from; r <= to; ++r)
        if (glyph(c)[r] != 0) return true;
    return false;
}

TEST(MapFont, LettersWithTailsGoBelowTheLineAndNoOthers) {
    const std::string tails = "gjpqy,";
    const std::string shown = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ?.,:/-_()<>%=+#'";
    for (char c : shown) {
        const bool tail = tails.find(c) != std::string::npos;
        EXPECT_EQ(inked(c, CAP_HEIGHT, GLYPH_HEIGHT - 1), tail) << "'" << c << "'";
        // Every other letter and digit stands on the line.
        if (std::isalnum(static_cast<unsigned char>(c)) && !tail) {
            EXPECT_TRUE(inked(c, CAP_HEIGHT - 1, CAP_HEIGHT - 1)) << "'" << c << "' stands on the line";
        }
    }
    // The tails make g and 9, p and P, q and 9 different shapes above the line too.
    for (const auto& [a, b] : {std::pair{'g', '9'}, std::pair{'p', 'P'}, std::pair{'q', 'g'}, std::pair{'y', 'v'}})
        EXPECT_NE(glyph(a), glyph(b)) << a << " " << b;
}

}  // namespace
