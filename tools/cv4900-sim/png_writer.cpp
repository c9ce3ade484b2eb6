// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace cv4900_sim {

// Clips the rectangle to the picture, so callers may draw over an edge: x = -3 with w = 7 fills
// columns 0 to 3. One wholly to the left, as x = -9 with w = 7, would end before it starts; the
// larger of x0 and x1 as the end makes that an empty range.
void IndexedImage::fill(int x, int y, int w, int h, std::uint8_t colour) {
    const int x0 = std::max(0, x), x1 = std::min(width, x + w);
    const int y0 = std::max(0, y), y1 = std::min(height, y + h);
    for (int row = y0; row < y1; ++row)
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(row) * width + x0,
                  pixels.begin() + static_cast<std::ptrdiff_t>(row) * width + std::max(x0, x1), colour);
}

namespace {

// libpng reports errors through longjmp; the message is kept for the caller.
void on_png_error(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    // Jumps back to the setjmp in write_picture, since libpng does not allow an error handler to
    // return.
    png_longjmp(png, 1);
}

void append_data(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Nothing is buffered here, but a null flush function would make libpng use its own, which takes
// the io pointer for a FILE.
void flush_data(png_structp) {}

// The picture through libpng; false when libpng stopped with an error.
bool write_picture(png_structp png, png_infop info, const IndexedImage& image, std::vector<png_color>& palette,
                   std::vector<std::uint8_t>& bytes) {
    // Stands before the calls that can fail. The jump runs no destructors, so the vectors belong
    // to encode_png and this function holds only plain values.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, &bytes, append_data, flush_data);
    png_set_compression_level(png, 9);
    // Eight bits of palette index to a pixel is how IndexedImage stores them, so its rows go to
    // libpng unconverted.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool encode_png(const IndexedImage& image, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    // libpng keeps a pointer to this string for on_png_error, so it must outlive the write struct.
    std::string png_error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_color> palette;
    for (const auto& c : image.palette) palette.push_back({c[0], c[1], c[2]});
    // After a failure the bytes may hold the start of a picture; the caller must go by the result.
    const bool ok = info != nullptr && write_picture(png, info, image, palette, bytes);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) error = png_error.empty() ? "libpng could not make the picture" : png_error;
    return ok;
}

}  // namespace cv4900_sim
