// SPDX-License-Identifier: MIT
// The rescue against a board that stops answering: what was read before
// stands, the board is reset, and a board that stays silent, or falls
// silent again at every command, ends the run with the reason and the
// mapfile saved.
#include "rescue/rescuer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/at_controller.h"
#include "tests/support/fake_board.h"
#include "tests/support/run_program.h"

namespace {

struct Silence {
    const char* name;
    bool reset_brings_it_back;
    std::uint64_t resets;  // the resets made before the run stops
};

class SilentBoard : public ::testing::TestWithParam<Silence> {};

TEST_P(SilentBoard, EndsTheRunWithTheReason) {
    test_support::FakeBoard fake(at::status::READY | at::status::SEEK_COMPLETE);
    fake.on_out = [&](platform::io_port_t port, std::uint8_t value) {
        if (port == at::port::COMMAND_W && (value & 0xFE) == at::opcode::READ) fake.status = at::status::BUSY;
        if (port == at::port::FIXED_DISK_CONTROL && value == at::control::RESET_RELEASED &&
            GetParam().reset_brings_it_back)
            fake.status = at::status::READY | at::status::SEEK_COMPLETE;
    };
    platform::set_port_backend(&fake);

    test_support::TempDir dir;
    const rescue::Geometry geometry{1, 1, 4};
    rescue::ImageFile image;
    std::string error;
    ASSERT_TRUE(image.open(dir.file("disk.img"), error)) << error;
    rescue::RescueState state;
    state.map = rescue::BlockMap(geometry.total_sectors());
    rescue::RunSettings settings;
    settings.mapfile_path = dir.file("disk.map");
    settings.heading = rescue::Heading{"cv4900-rescue", "now", 0, geometry, "--geometry"};
    std::FILE* progress_out = std::fopen("/dev/null", "w");
    rescue::Progress progress(progress_out, false);
    rescue::Board board(0);
    rescue::Rescuer rescuer(board, image, state, geometry, settings, progress);

    EXPECT_FALSE(rescuer.run());
    platform::set_port_backend(nullptr);
    std::fclose(progress_out);
    EXPECT_EQ(rescuer.stop_reason(), rescue::StopReason::NoAnswer);
    EXPECT_EQ(rescuer.message(), "the board stopped answering (status 0x80) and a reset did not bring it back");
    EXPECT_EQ(board.counts().resets, GetParam().resets);
    // The mapfile was saved with the sectors that failed, ready for a run
    // once the board answers again.
    rescue::RescueState saved;
    ASSERT_TRUE(rescue::parse_mapfile(test_support::read_file(settings.mapfile_path), geometry, saved, error)) << error;
    EXPECT_EQ(saved.map.total(rescue::Status::Finished), 0u);
    EXPECT_GT(saved.map.total(rescue::Status::NonTrimmed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentBoard,
                         ::testing::Values(Silence{"for_good", false, 1}, Silence{"at_every_command", true, 2}),
                         [](const ::testing::TestParamInfo<Silence>& info) { return std::string(info.param.name); });

}  // namespace
