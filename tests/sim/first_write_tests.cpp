// SPDX-License-Identifier: MIT
// The first write to a track, with the writer killed at every step of
// laying the track's record down: afterwards the track is whole, in the
// format it had (the factory's, or one a format put in the track's entry)
// or fully laid down, and every sector on it reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

constexpr int FACTORY_SECTORS = 36;
constexpr int NEW_FORMAT_SECTORS = 17;

int kill_at_step = -1;

void kill_at(int step) {
    if (step == kill_at_step) raise(SIGKILL);
}

// The track a sector write first changes: one in its factory format, or
// one formatted since, whose format lies in its entry and not its record.
enum class Track { Factory, Formatted };

struct Case {
    Track track;
    const char* name;
    int head;  // each case on a head of its own, each step on a cylinder of its own
};

const Case CASES[] = {
    {Track::Factory, "a write to a factory track", 0},
    {Track::Formatted, "a write to a track formatted since", 1},
};

int sectors_before(const Case& c) { return c.track == Track::Formatted ? NEW_FORMAT_SECTORS : FACTORY_SECTORS; }

void format_first(const std::string& dir, const Case& c, int cylinder) {
    if (c.track != Track::Formatted) return;
    auto m = sim_test::open_machine(dir);
    sim_test::Host host(*m);
    std::vector<std::pair<int, int>> slots;
    for (int k = 0; k < NEW_FORMAT_SECTORS; ++k) slots.push_back({0, k + 1});
    ASSERT_EQ(host.format(cylinder, c.head, slots).status, 0x50);
}

void make_change(sim_test::Host& host, const Case& c, int cylinder) {
    host.write(0x30, cylinder, c.head, 5, 1, std::vector<std::uint8_t>(512, 0xA5));
}

// Runs the change in a child that is killed at `step` (never, with -1) and
// reports whether it was.
bool change_in_child(const std::string& dir, const Case& c, int cylinder, int step) {
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        auto m = sim::Machine::open(dir, "child", sim::Machine::WhenMissing::Fail, error);
        if (!m) _exit(2);
        kill_at_step = step;
        sim::MediaImage::set_lay_down_hook(kill_at);
        sim_test::Host host(*m);
        make_change(host, c, cylinder);
        _exit(0);  // no destructors: as if killed after the command
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The track holds slots numbered 1..`sectors` in order, and each reads
// without error; `data` is what sector 5 holds, the others hold zeros.
void expect_track(sim::Machine& m, int cylinder, int head, int sectors, std::uint8_t sector5) {
    const sim::TrackView track = m.media().track(cylinder, head);
    ASSERT_EQ(track.slot_count(), sectors);
    for (int k = 0; k < sectors; ++k) EXPECT_EQ(track.sector(k), k + 1) << "slot " << k;
    sim_test::Host host(m);
    for (int sector = 1; sector <= sectors; ++sector) {
        std::vector<std::uint8_t> data;
        const sim_test::Result r = host.read(0x21, cylinder, head, sector, 1, data);
        EXPECT_EQ(r.status, 0x50) << "sector " << sector;
        EXPECT_EQ(data, std::vector<std::uint8_t>(512, sector == 5 ? sector5 : 0)) << "sector " << sector;
    }
}

class FirstWrite : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        sim_test::make_machine(
            dir.path(), {"--cylinders", std::to_string(sim::LAY_DOWN_STEPS + 2), "--heads", "2", "--no-defects"});
    }
    test_support::TempDir dir;
};

TEST_P(FirstWrite, AKillAtAnyStepLeavesTheTrackInTheFormatItHadOrFullyLaidDown) {
    const Case& c = GetParam();
    for (int step = 0; step <= sim::LAY_DOWN_STEPS; ++step) {
        SCOPED_TRACE(std::string(c.name) + " killed at step " + std::to_string(step));
        const int cylinder = step;
        format_first(dir.path(), c, cylinder);
        ASSERT_TRUE(change_in_child(dir.path(), c, cylinder, step));
        auto m = sim_test::open_machine(dir.path());
        // Until the last step the track is in the format it had; after it,
        // the write has laid that format down and not yet written its
        // sector.
        expect_track(*m, cylinder, c.head, sectors_before(c), 0);
    }
}

TEST_P(FirstWrite, UnkilledTheChangeLandsWhole) {
    const Case& c = GetParam();
    const int cylinder = sim::LAY_DOWN_STEPS + 1;
    format_first(dir.path(), c, cylinder);
    ASSERT_FALSE(change_in_child(dir.path(), c, cylinder, -1));
    auto m = sim_test::open_machine(dir.path());
    expect_track(*m, cylinder, c.head, sectors_before(c), 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Changes, FirstWrite, ::testing::ValuesIn(CASES), [](const auto& info) {
    return info.param.track == Track::Formatted ? "FormattedTrack" : "FactoryTrack";
});

}  // namespace
