// SPDX-License-Identifier: MIT
// The surface map as a picture: the sector grid (cylinders along, heads and
// their sectors down), the title with the machine's name and geometry, the
// legend with the count of each state, and the timing histogram.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/cv4900-sim/png_writer.h"
#include "tools/cv4900-sim/surface_map.h"

namespace cv4900_sim {

// Where the grid lies in the picture: sector S of head H on cylinder C is
// the rectangle at x = grid_x + (C / cylinders_per_column) * column_px,
// y = grid_y + H * (sectors * row_px + head_gap_px) + (S - 1) * row_px.
struct GridLayout {
    int grid_x = 0;
    int grid_y = 0;
    int cylinders_per_column = 1;
    int column_px = 1;
    int row_px = 1;
    int head_gap_px = 0;
    nlohmann::json to_json() const;
};

// `note`, when not empty, stands under the title (a history that is not
// whole).
IndexedImage draw_map(const SurfaceMap& map, const std::array<std::uint64_t, TIMING_CLASSES>& histogram,
                      const std::string& title, const std::string& note, GridLayout& layout);

}  // namespace cv4900_sim
