// SPDX-License-Identifier: MIT
// A board with two drives: each keeps its own media, defects and head
// position; the board's data stack is shared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/machine_config.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using sim_test::Host;

constexpr std::uint8_t READ = 0x20;
constexpr std::uint8_t WRITE = 0x30;
constexpr std::uint8_t SEEK = 0x70;

class TwoDriveTest : public sim_test::MachineTest {
protected:
    void SetUp() override {
        sim_test::make_machine(dir.path(), {"--cylinders", "8", "--heads", "2", "--no-defects", "--drives", "2"});
        open();
    }
    int parked_cylinder() {
        // The cylinder of the drive not selected last lives in drive1.state.
        const std::string bytes = test_support::read_file(dir.file("drive1.state"));
        return static_cast<unsigned char>(bytes[26]) | (static_cast<unsigned char>(bytes[27]) << 8);
    }
};

TEST_F(TwoDriveTest, EachDriveReadsBackOnlyWhatWasWrittenToIt) {
    const std::vector<std::uint8_t> ones(512, 0x11), twos(512, 0x22);
    host->drive = 0;
    ASSERT_EQ(host->write(WRITE, 3, 1, 5, 1, ones).status, 0x50);
    host->drive = 1;
    ASSERT_EQ(host->write(WRITE, 3, 1, 5, 1, twos).status, 0x50);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(host->read(READ, 3, 1, 5, 1, data).status, 0x50);
    EXPECT_EQ(data, twos);
    host->drive = 0;
    EXPECT_EQ(host->read(READ, 3, 1, 5, 1, data).status, 0x50);
    EXPECT_EQ(data, ones);
    EXPECT_EQ(machine->media(0).track(3, 1).data(4)[0], 0x11);
    EXPECT_EQ(machine->media(1).track(3, 1).data(4)[0], 0x22);
}

TEST_F(TwoDriveTest, ASeekOnOneDriveLeavesTheOtherWhereItWas) {
    host->drive = 1;
    ASSERT_EQ(host->simple(SEEK, 6, 0, 1, 1).status, 0x50);
    host->drive = 0;
    ASSERT_EQ(host->simple(SEEK, 2, 0, 1, 1).status, 0x50);
    EXPECT_EQ(machine->board_state().actuator_cylinder, 2);
    EXPECT_EQ(parked_cylinder(), 6) << "drive 1 stays on cylinder 6";
    // Selecting drive 1 again brings its position back, across program runs.
    open();
    host->drive = 1;
    ASSERT_EQ(host->simple(0x91, 0, 1, 1, 36).status, 0x50);
    EXPECT_EQ(machine->board_state().actuator_cylinder, 6);
    EXPECT_EQ(parked_cylinder(), 2);
}

TEST_F(TwoDriveTest, TheDataStackIsTheBoards) {
    std::vector<std::uint8_t> stack(512);
    for (int i = 0; i < 512; ++i) stack[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
    host->drive = 1;
    host->write_block(0xE8, stack);
    host->drive = 0;
    EXPECT_EQ(host->read_block(0xE4), stack);
}

TEST_F(TwoDriveTest, PowerCycleBringsBothDrivesToCylinderZero) {
    host->drive = 1;
    ASSERT_EQ(host->simple(SEEK, 5, 0, 1, 1).status, 0x50);
    std::string error;
    ASSERT_TRUE(machine->power_cycle(error)) << error;
    EXPECT_EQ(parked_cylinder(), 0);
    EXPECT_EQ(machine->board_state().actuator_cylinder, 0);
}

// machine.toml: a one-drive file has no [drive1] and is written back as
// it was read; a second drive round-trips with its own defects; its keys
// are checked as strictly as the first drive's.
TEST(TwoDriveConfig, SecondDriveSectionRoundTripsAndIsCheckedStrictly) {
    sim::MachineConfig one = sim::default_machine_config();
    const std::string one_text = sim::machine_config_text(one);
    EXPECT_EQ(one_text.find("drive1"), std::string::npos);
    sim::MachineConfig read;
    std::string error;
    ASSERT_TRUE(sim::parse_machine_config(one_text, "m.toml", read, error)) << error;
    EXPECT_FALSE(read.drive1);
    EXPECT_EQ(sim::machine_config_text(read), one_text);

    sim::MachineConfig two = one;
    two.drive1 = sim::SecondDrive{100, 4, 3600, 20833, 17, {sim::Defect{7, 3, 900, 12, 1.0}}};
    const std::string two_text = sim::machine_config_text(two);
    ASSERT_TRUE(sim::parse_machine_config(two_text, "m.toml", read, error)) << error;
    ASSERT_TRUE(read.drive1);
    EXPECT_EQ(read.drive1->cylinders, 100);
    EXPECT_EQ(read.drive1->factory_sectors, 17);
    ASSERT_EQ(read.drive1->defects.size(), 1u);
    EXPECT_EQ(read.drive1->defects[0].byte, 900);
    EXPECT_EQ(read.defects.size(), one.defects.size());
    EXPECT_EQ(sim::drive_view(read, 1).heads, 4);

    struct Bad {
        std::string extra;
        std::string message;
    };
    const Bad cases[] = {
        {"[drive1]\ncylinders = 10\nheads = 2\nspeed = 1\n", "unknown key drive1.speed"},
        {"[drive1]\nheads = 2\n", "drive1.cylinders is missing"},
        {"[drive1]\ncylinders = 10\nheads = 20\n", "drive1: heads must be 1 to 16"},
        {"[drive1]\ncylinders = 10\nheads = 2\n[[drive1.defects]]\ncylinder = 10\nhead = 0\nbyte = 0\nbits = 1\n",
         "drive1: a defect lies outside the drive"},
    };
    for (const Bad& c : cases) {
        EXPECT_FALSE(sim::parse_machine_config(one_text + c.extra, "m.toml", read, error)) << c.extra;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// On a machine of two drives a bad value of the board's own sections serves
// both drives and is named by its section, never put under drive1.
TEST(TwoDriveConfig, ABadBoardValueIsNamedByItsSectionNotByTheSecondDrive) {
    sim::MachineConfig two = sim::default_machine_config();
    two.drive1 = sim::SecondDrive{100, 4, 3600, 20833, 17, {}};
    const std::string text = sim::machine_config_text(two);
    struct Bad {
        std::string key;  // as written
        std::string bad;
        std::string message;
    };
    const Bad cases[] = {
        {"chip = 8430", "chip = 8440", "m.toml: board.chip must be 8430 or 8450"},
        {"ecc_span = 5", "ecc_span = 7", "m.toml: board.ecc_span must be 5 or 11"},
        {"retries = 8", "retries = 300", "m.toml: board.retries must be 0 to 255"},
        {"port_access_ns = 26000", "port_access_ns = 0", "m.toml: timing.port_access_ns must be 1 to 1000000"},
        {"reset_ns = 2000000", "reset_ns = 2000000000", "m.toml: timing.reset_ns must be at most 1000000000"},
        {"data_bus_flip_bit = -1", "data_bus_flip_bit = 16", "m.toml: faults.data_bus_flip_bit must be -1 to 15"},
    };
    for (const Bad& c : cases) {
        std::string edited = text;
        const std::size_t at = edited.find(c.key);
        ASSERT_NE(at, std::string::npos) << c.key;
        edited.replace(at, c.key.size(), c.bad);
        sim::MachineConfig read;
        std::string error;
        EXPECT_FALSE(sim::parse_machine_config(edited, "m.toml", read, error)) << c.bad;
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
