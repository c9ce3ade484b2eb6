// Runs vex on a fresh simulated machine with command files, as an engineer
// would: `vex a.cmd b.cmd < input`.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace vex_test {

struct VexRun {
    test_support::TempDir dir;                       // work directory; holds the machine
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

}  // namespace vex_test
