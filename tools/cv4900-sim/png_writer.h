// SPDX-License-Identifier: MIT
// Encodes a picture of palette indices as a PNG with libpng.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cv4900_sim {

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;                  // width * height palette indices, rows top first
    std::vector<std::array<std::uint8_t, 3>> palette;  // at most 256 colours

    IndexedImage(int w, int h, std::uint8_t background)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, background) {}
    void fill(int x, int y, int w, int h, std::uint8_t colour);
};

// The bytes of the PNG of `image`; false with libpng's reason when it
// cannot make one.
bool encode_png(const IndexedImage& image, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace cv4900_sim
