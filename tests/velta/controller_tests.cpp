// SPDX-License-Identifier: MIT
// The order of port accesses velta makes, checked on a fake board, and
// what velta does on a machine whose board stops answering.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_board.h"
#include "tests/velta/velta_run.h"
#include "velta/velta.h"

namespace velta {
namespace {

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        drive_spec = DriveSpec{};
        drive_spec.alt_sector = 1;
        convert_to_working_form(drive_spec);
        transfer = TransferState{};
        // Ready and seek complete; DRQ while a write wants blocks; an error
        // once a format is refused.
        board.on_out = [this](platform::io_port_t port, std::uint8_t value) {
            if (port == 0x1F2) sector_count = value;
            if (port == 0x1F7 && value == 0x50) board.status = 0x51;
            if (port == 0x1F7 && value == 0x30) {
                blocks_wanted = sector_count;
                board.status = 0x58;
            }
        };
        board.on_words_out = [this](std::size_t) {
            if (blocks_wanted > 0 && --blocks_wanted == 0) board.status = 0x50;
        };
        platform::set_port_backend(&board);
    }
    void TearDown() override { platform::set_port_backend(nullptr); }

    // The accesses as "port=value" for a write and "in port" for a read,
    // the status reads between them given as their number.
    std::vector<std::string> writes_with_waits() const {
        std::vector<std::string> result;
        long reads = 0;
        for (const test_support::PortAccess& access : board.accesses) {
            if (access.kind == test_support::PortAccess::Kind::In && access.port == 0x1F7) {
                reads += access.times;
                continue;
            }
            if (reads > 0) result.push_back("reads:" + std::to_string(reads));
            reads = 0;
            if (access.kind == test_support::PortAccess::Kind::In) {
                for (long i = 0; i < access.times; ++i) result.push_back("in " + hex(access.port));
            } else {
                result.push_back(hex(access.port) + "=" + hex(access.value));
            }
        }
        if (reads > 0) result.push_back("reads:" + std::to_string(reads));
        return result;
    }

    static std::string hex(int value) {
        char text[8];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    test_support::FakeBoard board{0x50};
    int sector_count = 0;
    int blocks_wanted = 0;
};

TEST_F(ControllerTest, InitialisationResetsSetsParametersAndRecalibratesTwice) {
    init_controller();
    const std::vector<std::string> task = {"1f1=4d", "1f2=1", "1f3=1", "1f4=0", "1f5=0", "1f6=a0"};
    std::vector<std::string> expected = {"3f6=f", "3f6=b", "reads:2"};
    expected.insert(expected.end(), task.begin(), task.end());
    // The spare is included in the drive's sector count; SDH has bits 5 to 7 clear.
    expected.insert(expected.end(), {"1f2=11", "1f6=3", "1f7=91", "reads:2"});
    for (int i = 0; i < 2; ++i) {
        expected.insert(expected.end(), task.begin(), task.end());
        expected.insert(expected.end(), {"1f7=10", "reads:2"});
    }
    // The last status read is the error check.
    expected.back() = "reads:3";
    EXPECT_EQ(writes_with_waits(), expected);
}

TEST_F(ControllerTest, VerifyCountsDataSectorsOnly) {
    error_list = ErrorList{};
    verify_cylinder();
    // 17 sectors with the spare: 16 per verify, three verifies per head.
    int verifies = 0;
    int count = -1;
    for (const auto& [port, value] : board.writes()) {
        if (port == 0x1F2) count = value;
        if (port == 0x1F7 && value == 0x41) {
            ++verifies;
            EXPECT_EQ(count, 0x10);
        }
    }
    EXPECT_EQ(verifies, 3 * 4);
}

TEST_F(ControllerTest, RefusedFormatSendsNoTableAndDoesNotHang) {
    build_format_table(GOOD_SECTOR, 0, buffers.format_tables[0]);
    transfer.sector_count = drive_spec.sectors;
    format_cylinder(0, 0);
    EXPECT_EQ(board.words_out, 0);
}

TEST_F(ControllerTest, WriteSendsOneBlockPerSector) {
    error_list = ErrorList{};
    write_cylinder();
    // 16 data sectors on each of the 4 heads.
    EXPECT_EQ(board.words_out, 4 * 16 * 256);
}

// A board that never drops busy: the wait gives up and the program ends
// instead of hanging.
TEST(ControllerWaits, BoardThatNeverAnswersEndsTheProgram) {
    test_support::FakeBoard board(0xD0);
    platform::set_port_backend(&board);
    EXPECT_EXIT(
        {
            // The message asks for a key; with no input left the program ends.
            if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(2);
            wait_not_busy();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 2; }, "");
    platform::set_port_backend(nullptr);
}

}  // namespace
}  // namespace velta

namespace velta_test {
namespace {

// On a machine whose board never comes out of reset, velta reports it and
// ends.
TEST(Controller, BoardThatNeverLeavesResetIsReported) {
    VeltaRun velta({"--cylinders", "2", "--heads", "1", "--unformatted", "--no-defects"});
    const std::string config = velta.machine() + "/machine.toml";
    std::string toml = test_support::read_file(config);
    const std::string healthy = "busy_after_reset = false";
    ASSERT_NE(toml.find(healthy), std::string::npos);
    toml.replace(toml.find(healthy), healthy.size(), "busy_after_reset = true");
    test_support::write_file(config, toml);
    const auto result = velta.run({"0", "2", "1", "17"}, accept_dialog() + "v\r" + "\r");
    EXPECT_EQ(result.exit_status, 1);
    const auto pages = pages_of(result.output);
    const auto stopped = last_page_showing(pages, "press any key to exit.");
    EXPECT_EQ(stopped[22], "    Controller not answering (busy, status 80)");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back()[0], "exit VELTA");
}

}  // namespace
}  // namespace velta_test

namespace velta_test {
namespace {

// Drive 1 on a one-drive machine: the verify of every track is refused as
// an aborted command (status 1, error 4) and velta carries on to its menu.
TEST(Controller, MissingDriveGivesAbortedCommandOnEveryTrack) {
    VeltaRun velta({"--cylinders", "2", "--heads", "1", "--unformatted", "--no-defects"});
    const auto result = velta.run({"1", "2", "1", "17"}, accept_dialog() + "v\r" + "\r");
    const auto pages = pages_of(result.output);
    const auto found = last_page_showing(pages, "press any key to continue.");
    ASSERT_FALSE(found.empty()) << result.output;
    EXPECT_NE(std::find(found.begin(), found.end(), "    Error!!... Cyl.    1   Head  0  Status   1  Error   4"),
              found.end());
    EXPECT_NE(result.output.find("Found  2  errors !"), std::string::npos);
}

}  // namespace
}  // namespace velta_test
