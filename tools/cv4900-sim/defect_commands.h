// SPDX-License-Identifier: MIT
// cv4900-sim defects import and export: the machine's defect list in the
// formats of the drive label, the bad-track file, badblocks and ddrescue.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/cv4900-sim/commands.h"

namespace cv4900_sim {

struct DefectListOptions {
    std::string file;       // import: the list, "-" for standard input
    std::string format;     // label, tracks, badblocks or ddrescue
    int block_size = 1024;  // badblocks' block size in bytes
};

struct DefectListCommands {
    CLI::App* import = nullptr;
    CLI::App* export_list = nullptr;
};

// Adds "import" and "export" under the defects command.
DefectListCommands add_defect_list_commands(CLI::App& defects, DefectListOptions& options);

int run_defects_import(const Options& options, const DefectListOptions& list);
int run_defects_export(const Options& options, const DefectListOptions& list);

}  // namespace cv4900_sim
