// SPDX-License-Identifier: MIT
// vex run as a program by the benchmarks that time whole scans: one command
// file on one machine, standard input and output on /dev/null.
#pragma once

#include <string>
#include <vector>

struct VexRun {
    double wall_s = 0;    // from the spawn to the end of the program
    double peak_mib = 0;  // the program's own peak resident set
};

// Runs vex on `command_file` with CV4900_MACHINE=`dir` and `extra_env`
// ("NAME=value") beside the benchmark's own environment; a program that
// cannot start or does not end with status 0 aborts the benchmark.
VexRun run_vex_program(const std::string& dir, const std::string& command_file,
                       const std::vector<std::string>& extra_env = {});
