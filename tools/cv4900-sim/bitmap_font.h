// SPDX-License-Identifier: MIT
// A small bitmap font for the text in pictures: 5x7 glyphs standing on a
// baseline, with two rows below it for the tails of g, j, p, q and y,
// drawn in cells of 6x10 pixels, for digits, letters and the few signs the
// map shows.
#pragma once

#include <array>
#include <cstdint>

namespace cv4900_sim::font {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int CAP_HEIGHT = 7;  // rows down to the baseline, which is the last of them
inline constexpr int DESCENT = 2;     // rows below it
inline constexpr int GLYPH_HEIGHT = CAP_HEIGHT + DESCENT;
inline constexpr int CELL_WIDTH = 6;
inline constexpr int CELL_HEIGHT = GLYPH_HEIGHT + 1;

// The rows of a character, top first; bit 4 is the leftmost pixel. A
// character the font lacks shows as '?'.
const std::array<std::uint8_t, GLYPH_HEIGHT>& glyph(char c);

}  // namespace cv4900_sim::font
