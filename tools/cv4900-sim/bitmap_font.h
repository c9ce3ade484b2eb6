// SPDX-License-Identifier: MIT
// A small bitmap font for the text in pictures: 5x7 glyphs, drawn in cells
// of 6x8 pixels, for digits, letters and the few signs the map shows.
#pragma once

#include <array>
#include <cstdint>

namespace cv4900_sim::font {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 7;
inline constexpr int CELL_WIDTH = 6;
inline constexpr int CELL_HEIGHT = 8;

// The rows of a character, top first; bit 4 is the leftmost pixel. A
// character the font lacks shows as '?'.
const std::array<std::uint8_t, GLYPH_HEIGHT>& glyph(char c);

}  // namespace cv4900_sim::font
