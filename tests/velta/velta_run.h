// SPDX-License-Identifier: MIT
// Runs velta on a simulated machine of its own from a key script, and reads
// back its page snapshots and the drive.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/pages.h"
#include "tests/support/run_program.h"

namespace velta_test {

// Keys as a terminal or a script sends them.
inline const std::string UP = "\x1b[A";
inline const std::string DOWN = "\x1b[B";
inline const std::string RIGHT = "\x1b[C";
inline const std::string LEFT = "\x1b[D";
inline const std::string INSERT = "\x1b[2~";
inline const std::string DELETE = "\x1b[3~";
// ESC followed at once by a printable byte or CR is an Alt chord (ESC CR is
// Alt+Enter), so a script gives ESC and then Enter as ESC LF.
inline const std::string ESC = "\x1b";

// The field marker as the page shows it (code page 437 0x10).
inline const std::string MARKER = "\u25ba";

// Enter in the seven number fields, `alt_key` for the spare-sector option,
// Enter at the confirmation: the geometry comes from the command line.
inline std::string accept_dialog(const std::string& alt_key = "\r") { return std::string(7, '\r') + alt_key + "\r"; }

struct VeltaRun {
    test_support::TempDir dir;
    std::string machine() const { return dir.file("machine"); }

    // cv4900-sim init options, e.g. {"--cylinders", "4", "--heads", "2", "--no-defects"}.
    explicit VeltaRun(const std::vector<std::string>& init_options) {
        test_support::make_machine(machine(), init_options);
    }

    test_support::ProgramResult run(const std::vector<std::string>& args, const std::string& keys) const {
        test_support::RunOptions options;
        options.args = args;
        options.input = keys;
        options.machine = machine();
        return test_support::run_program("velta", options);
    }

    void sim(const std::vector<std::string>& args) const { test_support::sim_tool(machine(), args); }

    nlohmann::json track(int cylinder, int head) const {
        return nlohmann::json::parse(
            test_support::sim_tool(machine(), {"--json", "track", std::to_string(cylinder), std::to_string(head)}));
    }

    nlohmann::json sector(int cylinder, int head, int sector) const {
        return nlohmann::json::parse(test_support::sim_tool(
            machine(), {"--json", "sector", std::to_string(cylinder), std::to_string(head), std::to_string(sector)}));
    }
};

using test_support::pages_of;

inline int bells_in(const std::string& output) {
    return static_cast<int>(std::count(output.begin(), output.end(), '\a'));
}

// True when some page has `text` in one of its lines.
inline bool any_page_shows(const std::vector<std::vector<std::string>>& pages, const std::string& text) {
    for (const auto& page : pages) {
        for (const auto& line : page) {
            if (line.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

// The last page with `text` in one of its lines; an empty page if none.
inline std::vector<std::string> last_page_showing(const std::vector<std::vector<std::string>>& pages,
                                                  const std::string& text) {
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (const auto& line : *page) {
            if (line.find(text) != std::string::npos) return *page;
        }
    }
    return std::vector<std::string>(25);
}

// The menu row (15 to 23) whose marker column holds the marker, or -1.
inline int menu_marker_row(const std::vector<std::string>& page) {
    for (int row = 15; row <= 23; row += 2) {
        if (page[static_cast<std::size_t>(row)].rfind(std::string(28, ' ') + MARKER, 0) == 0) return row;
    }
    return -1;
}

}  // namespace velta_test
