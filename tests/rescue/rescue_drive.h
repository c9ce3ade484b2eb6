// SPDX-License-Identifier: MIT
// A simulated machine for the rescue's tests whose drives hold known data
// (written straight into the media, so the board has written nothing),
// and what a test needs around a run: defects, the image, the mapfile as
// ddrescue's own tool lists it, the board's counts and its journal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace rescue_test {

inline constexpr int SECTOR_BYTES = 512;

struct DriveShape {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;
    std::uint64_t total() const { return static_cast<std::uint64_t>(cylinders) * heads * sectors; }
    std::uint64_t lba(int cylinder, int head, int sector) const {
        return (static_cast<std::uint64_t>(cylinder) * heads + head) * sectors + sector - 1;
    }
};

class RescueDrive {
public:
    // `cv4900-sim init` with the options, then every sector of every drive
    // filled with data of its own.
    explicit RescueDrive(const std::vector<std::string>& init_options);

    std::string machine() const { return machine_dir(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const DriveShape& shape(int drive = 0) const { return shapes_[drive]; }
    // The data sector `lba` of the drive holds (its BIOS numbering).
    std::string data(std::uint64_t lba, int drive = 0) const;
    std::string all_data(int drive = 0) const;

    // `cv4900-sim defects add` with the arguments (--drive N first for drive 1).
    void add_defect(const std::vector<std::string>& args);
    // The slot's ID field carries the bad-block flag, as velta's marking leaves it.
    void flag_bad(int cylinder, int head, int slot);

    // Runs cv4900-rescue on the machine, in the machine's parent test
    // directory, with the arguments.
    test_support::ProgramResult rescue(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env = {}) const;
    // Starts it without waiting; standard output and error go to files
    // named after `tag` in the test directory.
    pid_t start_rescue(const std::vector<std::string>& args, const std::string& tag) const;

    nlohmann::json info() const;
    // Every record of the board's journal.
    std::vector<nlohmann::json> journal() const;

private:
    std::string machine_dir() const;
    void fill(int drive, std::uint32_t seed);

    test_support::TempDir dir_;
    std::vector<DriveShape> shapes_;
    std::vector<std::string> data_;
};

// The sectors ddrescuelog lists with the status characters in `types`
// (ddrescuelog -l TYPES -b512); false when ddrescuelog is not installed.
bool ddrescuelog_list(const std::string& mapfile, const std::string& types, std::set<std::uint64_t>& sectors);
// ddrescuelog -t's exit status and output; -1 when it is not installed.
int ddrescuelog_status(const std::string& mapfile, std::string& output);
bool have_ddrescuelog();

// The first sector at which two images differ, as text for a failure
// ("the images are the same" when they do not).
::testing::AssertionResult same_image(const std::string& image, const std::string& expected);

// The commands the board's counts say were sent that change the media:
// writes, write long, format, correct (which writes back), data stack
// writes, ESDI commands.
std::uint64_t media_changing_commands(const nlohmann::json& info);

}  // namespace rescue_test
