// SPDX-License-Identifier: MIT
// Turns a machine's media image into one of version 1, as images were
// before the table of tracks: the table cut off and the header saying so.
// For the tests and the benchmark of such images.
#pragma once

#include <string>

namespace sim_test {

// Aborts when the file cannot be changed.
void make_image_without_table(const std::string& path, int cylinders, int heads);

}  // namespace sim_test
