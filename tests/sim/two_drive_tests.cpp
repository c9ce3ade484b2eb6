// SPDX-License-Identifier: MIT
// A board with two drives: each keeps its own media, defects and head
// position; the board's data stack is shared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "platform/sim/board_state.h"
#include "platform/sim/journal.h"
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
    // Where the heads of the drive are, as board.state holds it.
    int stored_cylinder(int drive) {
        const std::string bytes = test_support::read_file(dir.file("board.state"));
        sim::BoardState state{};
        EXPECT_EQ(bytes.size(), sizeof state);
        std::memcpy(&state, bytes.data(), std::min(bytes.size(), sizeof state));
        return state.drives[drive].actuator_cylinder;
    }
};

// Both writes go to the same cylinder, head and sector with different bytes. If the drives shared
// their media, the second write would replace the first and drive 0 would read back 0x22.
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
    // Sectors count from 1 but slots from 0, so sector 5 lies in slot 4. Looking at the media
    // directly shows which drive holds the bytes, apart from the read command's own choice of
    // drive.
    EXPECT_EQ(machine->media(0).track(3, 1).data(4)[0], 0x11);
    EXPECT_EQ(machine->media(1).track(3, 1).data(4)[0], 0x22);
}

TEST_F(TwoDriveTest, ASeekOnOneDriveLeavesTheOtherWhereItWas) {
    host->drive = 1;
    ASSERT_EQ(host->simple(SEEK, 6, 0, 1, 1).status, 0x50);
    host->drive = 0;
    ASSERT_EQ(host->simple(SEEK, 2, 0, 1, 1).status, 0x50);
    EXPECT_EQ(machine->board_state().drives[0].actuator_cylinder, 2);
    EXPECT_EQ(stored_cylinder(1), 6) << "drive 1 stays on cylinder 6";
    // Each drive keeps its position across program runs, whichever is selected.
    open();
    host->drive = 1;
    ASSERT_EQ(host->simple(0x91, 0, 1, 1, 36).status, 0x50);
    EXPECT_EQ(machine->board_state().drives[1].actuator_cylinder, 6);
    EXPECT_EQ(stored_cylinder(0), 2);
}

TEST_F(TwoDriveTest, TheDataStackIsTheBoards) {
    std::vector<std::uint8_t> stack(512);
    // The cast keeps the low byte, so entry 85 is 255 and entry 86 wraps to 2. Neighbouring bytes
    // always differ, and a block shifted by one byte would not compare equal.
    for (int i = 0; i < 512; ++i) stack[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
    host->drive = 1;
    host->write_block(0xE8, stack);
    // The drive changes between the write and the read, so the block can only match if the stack
    // does not belong to a drive.
    host->drive = 0;
    EXPECT_EQ(host->read_block(0xE4), stack);
}

TEST_F(TwoDriveTest, PowerCycleBringsBothDrivesToCylinderZero) {
    host->drive = 1;
    ASSERT_EQ(host->simple(SEEK, 5, 0, 1, 1).status, 0x50);
    std::string error;
    ASSERT_TRUE(machine->power_cycle(error)) << error;
    EXPECT_EQ(stored_cylinder(1), 0);
    EXPECT_EQ(machine->board_state().drives[0].actuator_cylinder, 0);
}

// Each drive keeps the logical geometry the host gave it, and the journal
// records, with each command, that of the drive the command selects, also
// for the first command after the other drive's.
TEST_F(TwoDriveTest, EachDriveKeepsItsLogicalGeometryAndTheJournalRecordsTheSelectedOnes) {
    host->drive = 1;
    ASSERT_EQ(host->simple(0x91, 0, 1, 1, 17).status, 0x50);  // 17 sectors, 2 heads
    host->drive = 0;
    ASSERT_EQ(host->simple(0x91, 0, 3, 1, 30).status, 0x50);  // 30 sectors, 4 heads
    std::vector<std::uint8_t> data;
    ASSERT_EQ(host->read(READ, 1, 0, 1, 1, data).status, 0x50);
    host->drive = 1;
    ASSERT_EQ(host->read(READ, 1, 0, 1, 1, data).status, 0x50);
    EXPECT_EQ(machine->board_state().drives[0].logical_sectors, 30);
    EXPECT_EQ(machine->board_state().drives[1].logical_sectors, 17);
    close();

    sim::JournalReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(dir.path(), error)) << error;
    ASSERT_EQ(reader.written(), 4u);
    sim::JournalRecord on_drive0{}, on_drive1{};
    ASSERT_TRUE(reader.read(2, on_drive0));
    ASSERT_TRUE(reader.read(3, on_drive1));
    EXPECT_EQ(on_drive0.drive, 0);
    EXPECT_EQ(on_drive0.logical_sectors, 30);
    EXPECT_EQ(on_drive0.logical_heads, 4);
    EXPECT_EQ(on_drive1.drive, 1);
    EXPECT_EQ(on_drive1.logical_sectors, 17);
    EXPECT_EQ(on_drive1.logical_heads, 2);
}

// A sector length set on drive 1 is drive 1's: drive 0, and the report of
// drive 0's sector length, keep theirs.
TEST_F(TwoDriveTest, ASectorLengthSetOnOneDriveLeavesTheOthers) {
    machine->out(0x1F6, 0xB0);  // drive 1
    std::uint8_t status = 0;
    ASSERT_EQ(host->esdi(static_cast<std::uint16_t>(0x9000 | (20833 / 30)), &status), 0);
    EXPECT_EQ(machine->board_state().drives[1].bytes_per_sector, 20833 / 30);
    EXPECT_EQ(machine->board_state().drives[0].bytes_per_sector, 20833 / 36);
    close();
    const std::string info = test_support::sim_tool(dir.path(), {"info"});
    EXPECT_NE(info.find("bytes per sector  578 (36 slots fit a track)"), std::string::npos) << info;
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
    EXPECT_EQ(sim::drive_count(read), 1);
    EXPECT_EQ(sim::machine_config_text(read), one_text);

    sim::MachineConfig two = one;
    two.drives.push_back(sim::DriveConfig{100, 4, 3600, 20833, 17, {sim::Defect{7, 3, 900, 12, 1.0}}});
    const std::string two_text = sim::machine_config_text(two);
    ASSERT_TRUE(sim::parse_machine_config(two_text, "m.toml", read, error)) << error;
    ASSERT_EQ(sim::drive_count(read), 2);
    EXPECT_EQ(read.drives[1].cylinders, 100);
    EXPECT_EQ(read.drives[1].heads, 4);
    EXPECT_EQ(read.drives[1].factory_sectors, 17);
    ASSERT_EQ(read.drives[1].defects.size(), 1u);
    EXPECT_EQ(read.drives[1].defects[0].byte, 900);
    EXPECT_EQ(read.drives[0].defects.size(), one.drives[0].defects.size());
    EXPECT_EQ(sim::machine_config_text(read), two_text);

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
    two.drives.push_back(sim::DriveConfig{100, 4, 3600, 20833, 17, {}});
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
