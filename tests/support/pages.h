// SPDX-License-Identifier: MIT
// The page snapshots a full-screen program prints when its output is not a
// terminal: each page's 25 lines, then a form feed on a line of its own.
#pragma once

#include <string>
#include <vector>

namespace test_support {

using Page = std::vector<std::string>;

// The snapshots in `output`, each as its 25 lines; the bells rung between
// them are left out.
std::vector<Page> pages_of(const std::string& output);

}  // namespace test_support
