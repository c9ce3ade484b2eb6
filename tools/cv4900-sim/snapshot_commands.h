// SPDX-License-Identifier: MIT
// cv4900-sim snapshot: named copies of a machine kept in its directory
// (DIR/snapshots/NAME/), to go back to after a destructive format.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/cv4900-sim/commands.h"

namespace cv4900_sim {

struct SnapshotOptions {
    std::string action;  // save, restore, list or delete
    std::string name;
};

// Adds the snapshot command and its four actions; returns the command.
CLI::App* add_snapshot_commands(CLI::App& app, SnapshotOptions& options);

int run_snapshot(const Options& options, const SnapshotOptions& snapshot);

}  // namespace cv4900_sim
