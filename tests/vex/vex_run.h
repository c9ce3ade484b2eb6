// SPDX-License-Identifier: MIT
// Runs vex on a fresh simulated machine with command files, as an engineer
// would: `vex a.cmd b.cmd < input`.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/piped_program.h"
#include "tests/support/run_program.h"

namespace vex_test {

struct VexRun {
    test_support::TempDir dir;  // work directory; holds the machine
    std::string machine() const { return dir.file("machine"); }

    // Makes the machine (cv4900-sim init options, e.g. {"--cylinders", "4"}).
    explicit VexRun(const std::vector<std::string>& init_options = {"--cylinders", "4", "--no-defects"}) {
        test_support::make_machine(machine(), init_options);
    }

    // Writes each (name, text) as a file in the work directory, then runs
    // vex with the names as arguments and `input` as standard input.
    test_support::ProgramResult run(const std::vector<std::pair<std::string, std::string>>& files,
                                    const std::string& input = "") {
        test_support::RunOptions options;
        for (const auto& [name, text] : files) {
            test_support::write_file(dir.file(name), text);
            options.args.push_back(name);
        }
        options.input = input;
        options.machine = machine();
        options.work_dir = dir.path();
        return test_support::run_program("vex", options);
    }

    std::string file(const std::string& name) const { return test_support::read_file(dir.file(name)); }
};

// The banner and interactive-mode lines every run starts and ends with.
inline const char* const VEX_BANNER =
    "                      V E X\n\n"
    "        (Vex) Engineering Tool\n\n"
    "\tESDI Tester  --  August 1, 1986\n";

// Runs vex with a pipe for standard input, so a test can answer each
// prompt only once it has been shown, as an operator at the keyboard does.
class InteractiveVex {
public:
    InteractiveVex(const VexRun& run, const std::string& command_file)
        : vex_("vex", {command_file}, {"CV4900_MACHINE=" + run.machine()}, run.dir.path()) {}

    // Reads until the output holds `text` `times` times in all; false when
    // it does not come within `timeout_s` seconds.
    bool wait_for(const std::string& text, int times, int timeout_s = 10) {
        return vex_.wait_for(text, times, timeout_s);
    }

    void type(const std::string& keys) { vex_.send(keys); }

    // Ends standard input and collects the rest of the output.
    std::string finish() {
        vex_.close_input();
        EXPECT_EQ(vex_.wait_for_exit(), 0);
        return vex_.output;
    }

private:
    test_support::PipedProgram vex_;
};

// The console text of one line run from a source: its numbered echo (the
// line keeps its newline, so an empty line follows), what its commands
// printed, the line's closing line end and the next prompt.
inline std::string echoed(int number, const std::string& line, const std::string& output = "") {
    char head[16];
    std::snprintf(head, sizeof head, "%3d ", number);
    return head + line + "\n\n" + output + "\n\n* ";
}

// The whole console text of a run of one command file whose lines printed
// `body` (built with `echoed`), followed by an empty interactive mode.
inline std::string file_run(const std::string& body) {
    return std::string(VEX_BANNER) + "* " + body + "Interactive Mode\n\n* ";
}

// What the commands of line `number` of a one-file run printed: the text
// between the line's echo and the line end and prompt that close it.
inline std::string printed_by_line(const std::string& output, int number, const std::string& line) {
    char head[16];
    std::snprintf(head, sizeof head, "%3d ", number);
    const std::string echo = head + line + "\n\n";
    const auto at = output.find(echo);
    if (at == std::string::npos) return "<line " + line + " not found in>\n" + output;
    const auto from = at + echo.size();
    const auto to = output.find("\n\n* ", from);
    if (to == std::string::npos) return "<line " + line + " not closed in>\n" + output;
    return output.substr(from, to - from);
}

// A cv4900-sim report on the run's machine, as JSON.
inline nlohmann::json sim_json(const VexRun& r, const std::vector<std::string>& args) {
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    return nlohmann::json::parse(test_support::sim_tool(r.machine(), with_json));
}

// How many commands of one opcode ("0x20") the board has been given.
inline int commands_issued(const VexRun& r, const char* opcode) {
    return sim_json(r, {"info"})["commands"].value(opcode, 0);
}

}  // namespace vex_test
