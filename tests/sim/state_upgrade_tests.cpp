// SPDX-License-Identifier: MIT
// A machine whose board.state is of version 1 (the fields of the drive
// selected last in board.state, the other's in drive1.state): it opens with
// each drive where it was, reports as it did, and goes on as it would have.
// The files under data/state_v1, and what the reports and vex gave on
// them, come from a build that wrote version 1: a machine of two drives
// where drive 0 sought to cylinder 2 and drive 1, selected last, was given
// 17 sectors and sought to cylinder 5; and one of one drive that sought to
// cylinder 3.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sim/board_state.h"
#include "platform/sim/board_state_upgrade.h"
#include "platform/sim/machine_files.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string DATA = std::string(CV4900_TEST_DATA_DIR) + "/sim/data/state_v1/";

// The layout of version 1 follows the ABI; the files were written on x86-64.
bool files_fit_this_abi() { return sizeof(sim::BoardStateV1) == 3208; }

// A machine built as the one the files come from, holding them.
std::string machine_with(const test_support::TempDir& dir, const char* which, const std::vector<std::string>& init) {
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, init);
    for (const char* name : {"board.state", "drive1.state"})
        if (fs::exists(DATA + which + "/" + name))
            fs::copy_file(DATA + which + "/" + name, machine + "/" + name, fs::copy_options::overwrite_existing);
    return machine;
}

const std::vector<std::string> TWO_DRIVES = {"--cylinders", "8", "--heads", "2", "--no-defects", "--drives", "2"};
const std::vector<std::string> ONE_DRIVE = {"--cylinders", "8", "--heads", "2", "--no-defects"};

// `cv4900-sim info` without its first line, which names the machine's path.
std::string info_of(const std::string& machine) {
    const std::string info = test_support::sim_tool(machine, {"info"});
    return info.substr(info.find('\n') + 1);
}

sim::BoardState stored_state(const std::string& machine) {
    const std::string bytes = test_support::read_file(machine + "/board.state");
    sim::BoardState state{};
    EXPECT_EQ(bytes.size(), sizeof state);
    std::memcpy(&state, bytes.data(), std::min(bytes.size(), sizeof state));
    return state;
}

TEST(StateUpgrade, TwoDrivesOpenWhereEachDriveWasAndTheOldFileGoes) {
    if (!files_fit_this_abi()) GTEST_SKIP() << "the saved files are of x86-64";
    test_support::TempDir dir;
    const std::string machine = machine_with(dir, "two_drives", TWO_DRIVES);
    EXPECT_EQ(info_of(machine), test_support::read_file(DATA + "two_drives/info.txt"));
    EXPECT_FALSE(fs::exists(machine + "/drive1.state"));
    const sim::BoardState s = stored_state(machine);
    EXPECT_EQ(s.version, sim::BOARD_STATE_VERSION);
    EXPECT_EQ(s.drives[0].actuator_cylinder, 2);
    EXPECT_EQ(s.drives[0].logical_sectors, 36);
    EXPECT_EQ(s.drives[1].actuator_cylinder, 5);
    EXPECT_EQ(s.drives[1].logical_sectors, 17);
    EXPECT_EQ(s.drives[0].bytes_per_sector, 578);
    EXPECT_EQ(s.drives[1].bytes_per_sector, 578);
    EXPECT_EQ(s.command_counts[0x70], 2u);
    EXPECT_EQ(s.sdh & 0x10, 0x10) << "drive 1 is still the one selected";

    // The reads that build made next, on each drive where its heads were:
    // the same transcript, and the same clock (a drive put on the other's
    // cylinder would seek, and take longer).
    test_support::RunOptions options;
    options.machine = machine;
    options.input = "d:1\nc:5\nr\nd:0\nc:2\nr\nc:0\nr\nquit\n";
    const test_support::ProgramResult vex = test_support::run_program("vex", options);
    EXPECT_EQ(vex.output, test_support::read_file(DATA + "two_drives/reads.vex"));
    EXPECT_EQ(info_of(machine), test_support::read_file(DATA + "two_drives/info_after_reads.txt"));
}

TEST(StateUpgrade, OneDriveOpensAsItWas) {
    if (!files_fit_this_abi()) GTEST_SKIP() << "the saved files are of x86-64";
    test_support::TempDir dir;
    const std::string machine = machine_with(dir, "one_drive", ONE_DRIVE);
    EXPECT_EQ(info_of(machine), test_support::read_file(DATA + "one_drive/info.txt"));
    const sim::BoardState s = stored_state(machine);
    EXPECT_EQ(s.drives[0].actuator_cylinder, 3);
    EXPECT_EQ(s.drives[0].logical_heads, 2);
}

// A report that looks without the lock reads the old files as they are
// converted, and changes nothing.
TEST(StateUpgrade, AReportBesideAProgramReadsTheOldLayoutAndLeavesIt) {
    if (!files_fit_this_abi()) GTEST_SKIP() << "the saved files are of x86-64";
    test_support::TempDir dir;
    const std::string machine = machine_with(dir, "two_drives", TWO_DRIVES);
    const std::string before = test_support::read_file(machine + "/board.state");
    sim::MachineDirectory d;
    std::string error;
    ASSERT_TRUE(d.open(machine, sim::MachineDirectory::IfMissing::Fail, error)) << error;
    sim::BoardState s{};
    ASSERT_TRUE(sim::read_board_state(d, 2, s));
    EXPECT_EQ(s.drives[0].actuator_cylinder, 2);
    EXPECT_EQ(s.drives[1].actuator_cylinder, 5);
    EXPECT_EQ(test_support::read_file(machine + "/board.state"), before);
    EXPECT_TRUE(fs::exists(machine + "/drive1.state"));
}

// The old layout's two halves were of one moment: without drive1.state
// (or with a damaged one) a machine of two drives powers on, as it did;
// a drive1.state left beside a board.state of the new layout, as a kill
// after the conversion leaves it, is removed and changes nothing.
TEST(StateUpgrade, AMissingHalfPowersOnAndALeftoverHalfIsRemoved) {
    if (!files_fit_this_abi()) GTEST_SKIP() << "the saved files are of x86-64";
    struct Case {
        const char* name;
        std::string parked;  // drive1.state as found; "-": none
        bool powered_on;
    };
    const std::string sound = test_support::read_file(DATA + "two_drives/drive1.state");
    const Case cases[] = {
        {"no drive1.state", "-", true},
        {"a drive1.state cut short", sound.substr(0, 40), true},
        {"a drive1.state of another magic", "X" + sound.substr(1), true},
        {"a sound drive1.state", sound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string machine = machine_with(dir, "two_drives", TWO_DRIVES);
        fs::remove(machine + "/drive1.state");
        if (c.parked != "-") test_support::write_file(machine + "/drive1.state", c.parked);
        test_support::sim_tool(machine, {"info"});
        const sim::BoardState s = stored_state(machine);
        EXPECT_EQ(s.drives[1].actuator_cylinder, c.powered_on ? 0 : 5);
        EXPECT_EQ(s.command_counts[0x70], c.powered_on ? 0u : 2u);
        EXPECT_FALSE(fs::exists(machine + "/drive1.state"));

        // Killed after the conversion: the old half is back beside the new state.
        test_support::write_file(machine + "/drive1.state", sound);
        const std::string converted = test_support::read_file(machine + "/board.state");
        test_support::sim_tool(machine, {"info"});
        EXPECT_EQ(test_support::read_file(machine + "/board.state"), converted);
        EXPECT_FALSE(fs::exists(machine + "/drive1.state"));
    }
}

// A drive1.state that is a link is refused by its name, as every machine
// file is; what it points to and the board.state beside it stay as they were.
TEST(StateUpgrade, ALinkAtTheOldHalfIsRefusedAndNothingChanges) {
    if (!files_fit_this_abi()) GTEST_SKIP() << "the saved files are of x86-64";
    test_support::TempDir dir;
    const std::string machine = machine_with(dir, "two_drives", TWO_DRIVES);
    const std::string outside = dir.file("precious");
    fs::rename(machine + "/drive1.state", outside);
    fs::create_symlink(outside, machine + "/drive1.state");
    const std::string state = test_support::read_file(machine + "/board.state");
    const std::string kept = test_support::read_file(outside);
    test_support::RunOptions options;
    options.args = {"--machine", machine, "info"};
    const test_support::ProgramResult r = test_support::run_program("cv4900-sim", options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("drive1.state is a symbolic link"), std::string::npos) << r.errors;
    EXPECT_EQ(test_support::read_file(outside), kept);
    EXPECT_EQ(test_support::read_file(machine + "/board.state"), state);
    EXPECT_TRUE(fs::is_symlink(machine + "/drive1.state"));
}

}  // namespace
