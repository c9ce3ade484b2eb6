// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cv4900_sim {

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
    png_longjmp(png, 1);
}

}  // namespace

bool write_png(const std::string& path, const IndexedImage& image, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string png_error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_color> palette;
    for (const auto& c : image.palette) palette.push_back({c[0], c[1], c[2]});
    bool ok = info != nullptr;
    if (ok) {
        if (setjmp(png_jmpbuf(png)) != 0) {
            ok = false;
        } else {
            png_init_io(png, file);
            png_set_compression_level(png, 9);
            png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                         PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
            png_write_info(png, info);
            for (int y = 0; y < image.height; ++y)
                png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width);
            png_write_end(png, nullptr);
        }
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (std::fclose(file) != 0 && ok) {
        png_error = std::strerror(errno);
        ok = false;
    }
    if (!ok) error = "cannot write " + path + (png_error.empty() ? "" : ": " + png_error);
    return ok;
}

}  // namespace cv4900_sim
