// SPDX-License-Identifier: MIT
// Several slots of a track written in one change, as an image import
// writes a track, with the writer killed at every step of laying the
// track's record down: afterwards the track holds what it held or every
// new slot, never some of them, and every sector on it reads.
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

// The track the change lands on: in its factory format, formatted since
// (its format in its entry), or recorded (written before, changed in place).
enum class Track { Factory, Formatted, Recorded };

struct Case {
    Track track;
    const char* name;
    int head;  // each case on a head of its own, each step on a cylinder of its own
};

const Case LAID_DOWN[] = {
    {Track::Factory, "a factory track", 0},
    {Track::Formatted, "a track formatted since", 1},
};
const Case EVERY_TRACK[] = {LAID_DOWN[0], LAID_DOWN[1], {Track::Recorded, "a recorded track", 2}};

int sectors_of(const Case& c) { return c.track == Track::Factory ? FACTORY_SECTORS : NEW_FORMAT_SECTORS; }

// What the track holds before the change: sector k+1 in slot 16-k on the
// formatted and recorded tracks (a reversed order), 0x11 in every sector
// of the recorded one.
std::uint8_t old_byte(const Case& c) { return c.track == Track::Recorded ? 0x11 : 0; }
int slot_of(const Case& c, int sector) { return c.track == Track::Factory ? sector - 1 : NEW_FORMAT_SECTORS - sector; }

void prepare(const std::string& dir, const Case& c, int cylinder) {
    if (c.track == Track::Factory) return;
    auto m = sim_test::open_machine(dir);
    sim_test::Host host(*m);
    std::vector<std::pair<int, int>> slots;
    for (int k = 0; k < NEW_FORMAT_SECTORS; ++k) slots.push_back({0, NEW_FORMAT_SECTORS - k});
    ASSERT_EQ(host.format(cylinder, c.head, slots).status, 0x50);
    if (c.track != Track::Recorded) return;
    const std::vector<std::uint8_t> old(512 * NEW_FORMAT_SECTORS, old_byte(c));
    ASSERT_EQ(host.write(0x30, cylinder, c.head, 1, NEW_FORMAT_SECTORS, old).status, 0x50);
}

// Sector s gets 0x40 + s throughout, with its check bytes.
void change(sim::Machine& m, const Case& c, int cylinder) {
    const int sectors = sectors_of(c);
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<ecc::CheckBytes> checks;
    for (int s = 1; s <= sectors; ++s) {
        data.emplace_back(512, static_cast<std::uint8_t>(0x40 + s));
        checks.push_back(ecc::compute_check(data.back().data()));
    }
    std::vector<sim::MediaImage::SlotContent> contents;
    for (int s = 1; s <= sectors; ++s) contents.push_back({slot_of(c, s), data[s - 1].data(), checks[s - 1].data()});
    EXPECT_TRUE(m.media().write_slots(cylinder, c.head, contents));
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
        change(*m, c, cylinder);
        _exit(0);  // no destructors: as if killed after the change
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every sector reads through the board with the data of the old track or
// of the change, all alike.
void expect_track(const std::string& dir, const Case& c, int cylinder, bool changed) {
    auto m = sim_test::open_machine(dir);
    const sim::TrackView track = m->media().track(cylinder, c.head);
    ASSERT_EQ(track.slot_count(), sectors_of(c));
    sim_test::Host host(*m);
    for (int s = 1; s <= sectors_of(c); ++s) {
        EXPECT_EQ(track.sector(slot_of(c, s)), s);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(host.read(0x21, cylinder, c.head, s, 1, data).status, 0x50) << "sector " << s;
        EXPECT_EQ(data, std::vector<std::uint8_t>(512, changed ? static_cast<std::uint8_t>(0x40 + s) : old_byte(c)))
            << "sector " << s;
    }
}

class TrackWrite : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        sim_test::make_machine(
            dir.path(), {"--cylinders", std::to_string(sim::LAY_DOWN_STEPS + 2), "--heads", "3", "--no-defects"});
    }
    test_support::TempDir dir;
};

// A track not recorded yet is laid down whole with the new slots.
class TrackLayDown : public TrackWrite {};

TEST_P(TrackLayDown, AKillAtAnyStepLeavesTheTrackAsItWasOrWithEveryNewSlot) {
    const Case& c = GetParam();
    for (int step = 0; step <= sim::LAY_DOWN_STEPS; ++step) {
        SCOPED_TRACE(std::string(c.name) + " killed at step " + std::to_string(step));
        const int cylinder = step;
        prepare(dir.path(), c, cylinder);
        ASSERT_TRUE(change_in_child(dir.path(), c, cylinder, step));
        // The last step comes once the record is laid down whole.
        expect_track(dir.path(), c, cylinder, step == sim::LAY_DOWN_STEPS);
    }
}

TEST_P(TrackWrite, UnkilledEveryNewSlotLandsWithItsCheckBytes) {
    const Case& c = GetParam();
    const int cylinder = sim::LAY_DOWN_STEPS + 1;
    prepare(dir.path(), c, cylinder);
    ASSERT_FALSE(change_in_child(dir.path(), c, cylinder, -1));
    expect_track(dir.path(), c, cylinder, true);
}

TEST_P(TrackWrite, ASlotTheFormatDidNotLayDownIsRefusedAndNothingChanges) {
    const Case& c = GetParam();
    const int cylinder = 0;
    prepare(dir.path(), c, cylinder);
    {
        auto m = sim_test::open_machine(dir.path());
        const std::vector<std::uint8_t> data(512, 0x77);
        const ecc::CheckBytes check = ecc::compute_check(data.data());
        const sim::MediaImage::SlotContent contents[] = {{slot_of(c, 1), data.data(), check.data()},
                                                         {sectors_of(c), data.data(), check.data()}};
        EXPECT_FALSE(m->media().write_slots(cylinder, c.head, contents));
    }
    expect_track(dir.path(), c, cylinder, false);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    switch (info.param.track) {
        case Track::Factory: return "FactoryTrack";
        case Track::Formatted: return "FormattedTrack";
        case Track::Recorded: break;
    }
    return "RecordedTrack";
}

INSTANTIATE_TEST_SUITE_P(Tracks, TrackWrite, ::testing::ValuesIn(EVERY_TRACK), case_name);
INSTANTIATE_TEST_SUITE_P(Tracks, TrackLayDown, ::testing::ValuesIn(LAID_DOWN), case_name);

}  // namespace
