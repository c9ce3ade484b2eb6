// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/map_picture.h"

#include <algorithm>
#include <cstdio>

#include "tools/cv4900-sim/bitmap_font.h"

namespace cv4900_sim {

namespace {

// Palette: the sector states first, so a state's index is its colour's.
constexpr std::uint8_t BACKGROUND = SECTOR_STATES;
constexpr std::uint8_t TEXT = SECTOR_STATES + 1;
constexpr std::uint8_t DIM_TEXT = SECTOR_STATES + 2;
constexpr std::uint8_t BAR = SECTOR_STATES + 3;

constexpr int TEXT_SCALE = 2;
// A character's cell and line height in picture pixels, fixed so that text widths can be worked
// out by counting characters.
constexpr int CHAR_W = font::CELL_WIDTH * TEXT_SCALE;
constexpr int LINE_H = font::CELL_HEIGHT * TEXT_SCALE + 2;
constexpr int CAP_PX = font::CAP_HEIGHT * TEXT_SCALE;  // a swatch or a bar stands as high as a capital
constexpr int MARGIN = 16;
constexpr int GRID_WIDTH_PX = 1000;  // the grid aims at about this size
constexpr int GRID_HEIGHT_PX = 720;
constexpr int LABEL_COLUMN = 5 * CHAR_W;
constexpr int PANEL_GAP = 32;
constexpr int PANEL_WIDTH = 34 * CHAR_W;
constexpr int BAR_MAX_PX = 12 * CHAR_W;
// Cells smaller than a marker get one: a square in the cell's colour with a
// dark rim, centred on it, so a single sector at fault can be seen.
constexpr int MARKER_PX = 7;

// Draws the text byte by byte from its top left corner, one fixed cell per byte, so a line break
// has no effect. Bit 0x10 of a glyph row is its leftmost pixel, and each set bit becomes a square
// of TEXT_SCALE pixels. The gaps between the strokes keep what was already in the picture.
void draw_text(IndexedImage& image, int x, int y, const std::string& text, std::uint8_t colour) {
    for (char c : text) {
        const auto& rows = font::glyph(c);
        for (int r = 0; r < font::GLYPH_HEIGHT; ++r)
            for (int b = 0; b < font::GLYPH_WIDTH; ++b)
                if (rows[r] & (0x10 >> b))
                    image.fill(x + b * TEXT_SCALE, y + r * TEXT_SCALE, TEXT_SCALE, TEXT_SCALE, colour);
        x += CHAR_W;
    }
}

}  // namespace

// A program that looks up a sector in the picture also needs the sectors per track for its row.
// These numbers leave that out; the map report gives it beside them. The caller adds the picture's
// path and size to this object.
nlohmann::json GridLayout::to_json() const {
    return {{"grid_x", grid_x},       {"grid_y", grid_y}, {"cylinders_per_column", cylinders_per_column},
            {"column_px", column_px}, {"row_px", row_px}, {"head_gap_px", head_gap_px}};
}

IndexedImage draw_map(const SurfaceMap& map, const std::array<std::uint64_t, TIMING_CLASSES>& histogram,
                      const std::string& title, const std::string& note, GridLayout& layout) {
    // Rounded up, so that the columns never exceed GRID_WIDTH_PX: 615 cylinders get one each,
    // while 1024 go two to a column and make 512 columns of 1 pixel. The map must have at least
    // one cylinder, head and sector, as the columns and rows are divisors below.
    layout.cylinders_per_column = std::max(1, (map.cylinders + GRID_WIDTH_PX - 1) / GRID_WIDTH_PX);
    const int columns = (map.cylinders + layout.cylinders_per_column - 1) / layout.cylinders_per_column;
    layout.column_px = std::max(1, GRID_WIDTH_PX / columns);
    const int rows = map.heads * map.sectors;
    // 4 heads of 17 sectors make 68 rows of 10 pixels. 16 heads of 63 make 1008 rows, where the
    // division gives 0; the clamp raises it to 1 and the grid grows taller than GRID_HEIGHT_PX.
    layout.row_px = std::clamp(GRID_HEIGHT_PX / rows, 1, 16);
    layout.head_gap_px = map.heads > 1 ? 3 : 0;
    layout.grid_x = MARGIN + LABEL_COLUMN;
    // Two lines stand above the grid, the title and the note. The second is kept even when the
    // note is empty, so the grid does not move when a note appears.
    layout.grid_y = MARGIN + 2 * LINE_H;
    const int head_px = map.sectors * layout.row_px;
    const int grid_w = columns * layout.column_px;
    const int grid_h = map.heads * head_px + (map.heads - 1) * layout.head_gap_px;
    const int panel_x = layout.grid_x + grid_w + PANEL_GAP;
    // A line for each state and class, two headings, the blank line between the lists and one to
    // spare.
    const int panel_h = (SECTOR_STATES + TIMING_CLASSES + 4) * LINE_H;
    const int text_width = static_cast<int>(std::max(title.size(), note.size())) * CHAR_W;
    const int width = std::max(panel_x + PANEL_WIDTH + MARGIN, MARGIN + text_width + MARGIN);
    // Two lines under the grid hold the cylinder scale; the 10 pixels its tick marks and gaps add
    // come out of the bottom margin.
    const int height = layout.grid_y + std::max(grid_h + 2 * LINE_H, panel_h) + MARGIN;

    IndexedImage image(width, height, BACKGROUND);
    // The palette is filled in the order of the indexes: the states by value, then BACKGROUND,
    // TEXT, DIM_TEXT and BAR. A colour added or moved here needs the same change in those
    // constants.
    for (int s = 0; s < SECTOR_STATES; ++s) {
        const auto& rgb = state_info(static_cast<SectorState>(s)).rgb;
        image.palette.push_back({rgb[0], rgb[1], rgb[2]});
    }
    image.palette.push_back({24, 24, 30});     // background
    image.palette.push_back({232, 232, 232});  // text
    image.palette.push_back({150, 150, 160});  // dim text
    image.palette.push_back({120, 170, 230});  // histogram bars

    draw_text(image, MARGIN, MARGIN, title, TEXT);
    draw_text(image, MARGIN, MARGIN + LINE_H, note, static_cast<std::uint8_t>(SectorState::Retried));
    // The grid: the most concerning state of the cylinders a column holds.
    for (int h = 0; h < map.heads; ++h) {
        const int band_y = layout.grid_y + h * (head_px + layout.head_gap_px);
        char label[16];
        std::snprintf(label, sizeof label, "H%d", h);
        // The label is centred on its head's band, or starts at the band's top when the band is
        // lower than a capital.
        draw_text(image, MARGIN, band_y + std::max(0, (head_px - CAP_PX) / 2), label, DIM_TEXT);
        for (int col = 0; col < columns; ++col) {
            const int first = col * layout.cylinders_per_column;
            const int last = std::min(map.cylinders, first + layout.cylinders_per_column);
            for (int s = 1; s <= map.sectors; ++s) {
                SectorState worst = SectorState::NeverWritten;
                // Taking the maximum works because SectorState is ordered by concern, with
                // NeverWritten the lowest.
                for (int c = first; c < last; ++c) worst = std::max(worst, map.at(c, h, s));
                image.fill(layout.grid_x + col * layout.column_px, band_y + (s - 1) * layout.row_px, layout.column_px,
                           layout.row_px, static_cast<std::uint8_t>(worst));
            }
        }
    }
    // A second pass over the finished grid: drawn in the first, a marker would be painted over by
    // the cells that follow it. Where markers overlap, the later one lies on top.
    if (layout.column_px < MARKER_PX || layout.row_px < MARKER_PX) {
        for (int h = 0; h < map.heads; ++h) {
            const int band_y = layout.grid_y + h * (head_px + layout.head_gap_px);
            for (int col = 0; col < columns; ++col) {
                for (int s = 1; s <= map.sectors; ++s) {
                    SectorState worst = SectorState::NeverWritten;
                    for (int c = col * layout.cylinders_per_column;
                         c < std::min(map.cylinders, (col + 1) * layout.cylinders_per_column); ++c)
                        worst = std::max(worst, map.at(c, h, s));
                    if (worst < SectorState::DefectSite) continue;
                    const int x = layout.grid_x + col * layout.column_px;
                    const int y = band_y + (s - 1) * layout.row_px;
                    // With a column of 1 pixel the marker begins 3 pixels left of it and ends 3
                    // right; in a row of 10 pixels it covers the 3rd to the 9th.
                    const int cx = x + layout.column_px / 2 - MARKER_PX / 2;
                    const int cy = y + layout.row_px / 2 - MARKER_PX / 2;
                    image.fill(cx - 1, cy - 1, MARKER_PX + 2, MARKER_PX + 2, BACKGROUND);
                    image.fill(cx, cy, MARKER_PX, MARKER_PX, static_cast<std::uint8_t>(worst));
                    // The rim may have darkened part of the cell itself, when the cell is longer
                    // than the marker one way; it gets its full colour back.
                    image.fill(x, y, layout.column_px, layout.row_px, static_cast<std::uint8_t>(worst));
                }
            }
        }
    }
    // Cylinder scale under the grid.
    const int step = map.cylinders > 500 ? 100 : map.cylinders > 100 ? 20 : map.cylinders > 20 ? 5 : 1;
    const int scale_y = layout.grid_y + grid_h + 4;
    int next_free_x = 0;
    for (int c = 0; c < map.cylinders; c += step) {
        // The division comes first, so a tick stands at the left edge of the column that holds its
        // cylinder.
        const int x = layout.grid_x + c / layout.cylinders_per_column * layout.column_px;
        if (x < next_free_x) continue;
        image.fill(x, scale_y, 1, 4, DIM_TEXT);
        draw_text(image, x, scale_y + 6, std::to_string(c), DIM_TEXT);
        // Room for the digits and one blank character. A tick that falls within it is left out
        // with its label, which thins the scale when columns are narrow.
        next_free_x = x + static_cast<int>(std::to_string(c).size() + 1) * CHAR_W;
    }
    draw_text(image, layout.grid_x, scale_y + 6 + LINE_H, "cylinder", DIM_TEXT);

    // Legend: a swatch, the state and how many sectors are in it.
    int y = layout.grid_y;
    draw_text(image, panel_x, y, "sectors", TEXT);
    y += LINE_H;
    const auto counts = map.counts();
    // From the highest state down, so the most concerning stands at the top.
    for (int s = SECTOR_STATES - 1; s >= 0; --s) {
        image.fill(panel_x, y, 2 * CHAR_W - 4, CAP_PX, static_cast<std::uint8_t>(s));
        draw_text(image, panel_x + 2 * CHAR_W, y, state_info(static_cast<SectorState>(s)).label, TEXT);
        const std::string n = std::to_string(counts[static_cast<std::size_t>(s)]);
        draw_text(image, panel_x + PANEL_WIDTH - static_cast<int>(n.size()) * CHAR_W, y, n, DIM_TEXT);
        y += LINE_H;
    }
    // Histogram of the read and verify commands.
    y += LINE_H;
    draw_text(image, panel_x, y, "read/verify commands", TEXT);
    y += LINE_H;
    // At least 1, so that a histogram without commands does not divide by zero.
    const std::uint64_t most = std::max<std::uint64_t>(1, *std::max_element(histogram.begin(), histogram.end()));
    const auto& classes = timing_classes();
    for (int k = 0; k < TIMING_CLASSES; ++k) {
        draw_text(image, panel_x, y, classes[k].label, TEXT);
        const int bar_x = panel_x + 10 * CHAR_W;
        // The largest class fills BAR_MAX_PX and the others are in proportion, but a class with
        // even one command keeps a bar of 1 pixel.
        const int bar = histogram[k] == 0 ? 0 : std::max<int>(1, static_cast<int>(histogram[k] * BAR_MAX_PX / most));
        image.fill(bar_x, y, bar, CAP_PX,
                   k == TIMING_CLASSES - 1 ? static_cast<std::uint8_t>(SectorState::Uncorrectable) : BAR);
        const std::string n = std::to_string(histogram[k]);
        draw_text(image, panel_x + PANEL_WIDTH - static_cast<int>(n.size()) * CHAR_W, y, n, DIM_TEXT);
        y += LINE_H;
    }
    return image;
}

}  // namespace cv4900_sim
