// SPDX-License-Identifier: MIT
// cv4900-sim image export and import: a drive's logical sectors to and
// from a raw image or a fixed VHD, with a GNU ddrescue mapfile of the
// sectors that could not be read or placed.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/cv4900-sim/commands.h"

namespace cv4900_sim {

struct ImageOptions {
    std::string file;            // export: "-" for standard output
    std::string format = "raw";  // raw or vhd
    std::string mapfile;         // empty: none
    bool partial = false;        // import: a file smaller than the drive
    bool skip_bad = false;       // import: leave out the sectors the drive cannot hold
};

struct ImageCommands {
    CLI::App* image = nullptr;
    CLI::App* export_image = nullptr;
    CLI::App* import_image = nullptr;
};

// Adds "image" with "export" and "import"; their --drive sets options.drive.
ImageCommands add_image_commands(CLI::App& app, Options& options, ImageOptions& image);

int run_image_export(const Options& options, const ImageOptions& image);
int run_image_import(const Options& options, const ImageOptions& image);

}  // namespace cv4900_sim
