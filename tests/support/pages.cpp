// SPDX-License-Identifier: MIT
#include "tests/support/pages.h"

#include <algorithm>

namespace test_support {

// Cuts the output at each form feed followed by a newline, once the bells are out, since one could
// split that pair; text after the last pair is dropped.
std::vector<Page> pages_of(const std::string& output) {
    std::string text = output;
    text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
    std::vector<Page> pages;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\f\n", start)) != std::string::npos; start = end + 2) {
        Page lines;
        std::size_t line_start = start;
        for (std::size_t nl; (nl = text.find('\n', line_start)) != std::string::npos && nl < end; line_start = nl + 1) {
            lines.push_back(text.substr(line_start, nl - line_start));
        }
        // Pads a short page with empty lines and cuts a longer one.
        lines.resize(25);
        pages.push_back(lines);
    }
    return pages;
}

}  // namespace test_support
