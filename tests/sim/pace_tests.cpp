// SPDX-License-Identifier: MIT
// The pace: the pacer's waits on a wall clock of the test's own (a sleep
// moves it on at once, so nothing here waits), and a paced board that
// answers every access as an unpaced one does while it keeps its clock
// behind wall time x pace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/pacer.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using sim::Pacer;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t START = 1'000 * MS;  // where the test's wall clock starts

// Wall time that moves only when asked: a sleep ends at its deadline (or
// `late` after it), a look at the clock costs `per_look`.
class TestClock final : public sim::WallClock {
public:
    std::int64_t now = START;
    std::int64_t late = 0;
    std::int64_t per_look = 0;
    std::vector<std::int64_t> deadlines;  // of every sleep, in order
    // A stop request comes with this sleep (counted from 1); 0 never.
    std::size_t stop_at_sleep = 0;

    std::int64_t now_ns() override {
        now += per_look;
        return now;
    }
    void sleep_until(std::int64_t deadline_ns) override {
        deadlines.push_back(deadline_ns);
        if (deadlines.size() == stop_at_sleep) stop_requested = true;
        now = std::max(now, deadline_ns + late);
    }

    static bool stop_requested;
};
bool TestClock::stop_requested = false;

bool stop_asked() { return TestClock::stop_requested; }

class PacerTest : public ::testing::Test {
protected:
    void SetUp() override { TestClock::stop_requested = false; }
    TestClock clock;
};

TEST_F(PacerTest, AWaitEndsAtTheBoardsInstantInSlicesOfAtMostTenMilliseconds) {
    Pacer pacer(2, clock);
    pacer.keep_pace(5'000 * MS);  // the first look sets where both clocks start
    EXPECT_TRUE(clock.deadlines.empty());
    pacer.keep_pace(5'000 * MS + 100 * MS);  // 100 ms of drive time at pace 2: 50 ms
    const std::vector<std::int64_t> slices = {START + 10 * MS, START + 20 * MS, START + 30 * MS, START + 40 * MS,
                                              START + 50 * MS};
    EXPECT_EQ(clock.deadlines, slices);
    EXPECT_EQ(clock.now, START + 50 * MS);
    // Wall time has caught up: no second wait for the same instant.
    pacer.keep_pace(5'000 * MS + 100 * MS);
    EXPECT_EQ(clock.deadlines.size(), slices.size());
}

TEST_F(PacerTest, ALateWakeIsNotCarriedIntoTheNextWait) {
    clock.late = 3 * MS;
    Pacer pacer(1, clock);
    pacer.keep_pace(0);
    for (std::int64_t k = 1; k <= 10; ++k) {
        pacer.keep_pace(static_cast<std::uint64_t>(k * 10 * MS));
        ASSERT_FALSE(clock.deadlines.empty());
        EXPECT_EQ(clock.deadlines.back(), START + k * 10 * MS) << "wait " << k;
    }
    // Ten waits, each woken 3 ms late, and the run is 3 ms late, not 30.
    EXPECT_EQ(clock.now, START + 103 * MS);
}

TEST_F(PacerTest, AMomentBehindIsMadeUpButTheTimeOfAnIdleBoardIsNot) {
    Pacer pacer(1, clock);
    pacer.keep_pace(0);
    clock.now += 15 * MS;  // the host was busy elsewhere
    pacer.keep_pace(static_cast<std::uint64_t>(10 * MS));
    EXPECT_TRUE(clock.deadlines.empty()) << "5 ms behind: no wait";
    pacer.keep_pace(static_cast<std::uint64_t>(20 * MS));
    ASSERT_EQ(clock.deadlines.size(), 1u);
    EXPECT_EQ(clock.deadlines.back(), START + 20 * MS) << "the lost moment made up, the start kept";

    clock.now += 10'000 * MS;  // the program waited for the operator
    const std::int64_t resumed = clock.now;
    pacer.keep_pace(static_cast<std::uint64_t>(30 * MS));
    EXPECT_EQ(clock.deadlines.size(), 1u);
    // The board goes on at most a moment (MAX_LAG_NS) behind, not ten
    // seconds that it would run through unpaced.
    pacer.keep_pace(static_cast<std::uint64_t>(30 * MS + 50 * MS));
    EXPECT_EQ(clock.deadlines.back(), resumed - Pacer::MAX_LAG_NS + 50 * MS);
}

TEST_F(PacerTest, AStopRequestEndsTheWaitAtTheNextSlice) {
    clock.stop_at_sleep = 2;
    Pacer pacer(1, clock, stop_asked);
    pacer.keep_pace(0);
    pacer.keep_pace(static_cast<std::uint64_t>(10'000 * MS));
    EXPECT_EQ(clock.deadlines.size(), 2u);
    EXPECT_EQ(clock.now, START + 20 * MS);
}

TEST_F(PacerTest, ABoardClockThatStartsAgainStartsThePaceAgain) {
    Pacer pacer(1, clock);
    pacer.keep_pace(static_cast<std::uint64_t>(60'000 * MS));
    pacer.keep_pace(0);  // powered off and on
    EXPECT_TRUE(clock.deadlines.empty());
    pacer.keep_pace(static_cast<std::uint64_t>(5 * MS));
    ASSERT_EQ(clock.deadlines.size(), 1u);
    EXPECT_EQ(clock.deadlines.back(), START + 5 * MS);
}

TEST_F(PacerTest, CheckpointsComeEveryFiveMillisecondsOfWallTime) {
    EXPECT_EQ(Pacer(1, clock).checkpoint_board_ns(), 5'000'000u);
    EXPECT_EQ(Pacer(50, clock).checkpoint_board_ns(), 250'000'000u);
    EXPECT_EQ(Pacer(0.001, clock).checkpoint_board_ns(), 5'000u);
}

// ---------------------------------------------------------------------------
// A paced board
// ---------------------------------------------------------------------------

// Four cylinders of three heads with an ID and a data defect, so reads fail
// and retry.
const std::vector<std::string> DRIVE = {"--cylinders", "4", "--heads", "3", "--sectors", "17", "--no-defects"};
const std::vector<std::vector<std::string>> DEFECTS = {
    {"--cylinder", "0", "--head", "1", "--slot", "5", "--field", "data", "--bits", "40"},
    {"--cylinder", "2", "--head", "0", "--slot", "7", "--field", "id", "--bits", "16"},
};

void make_drive(const std::string& dir) {
    sim_test::make_machine(dir, DRIVE);
    for (const auto& defect : DEFECTS) {
        std::vector<std::string> args = {"defects", "add"};
        args.insert(args.end(), defect.begin(), defect.end());
        test_support::sim_tool(dir, args);
    }
}

// Commands of every kind, waited for by single status reads and by polls
// answered in one step; every value the host sees goes into the trace.
std::vector<std::uint64_t> run_commands(sim::Machine& m) {
    sim_test::Host host(m);
    std::vector<std::uint64_t> trace;
    auto note = [&trace](const sim_test::Result& r) {
        trace.insert(trace.end(), {static_cast<std::uint64_t>(r.polls), r.status, r.error});
    };
    auto poll = [&](const platform::StatusCondition& stop, std::uint64_t max_reads) {
        const platform::PollResult r = m.poll_until(0x1F7, stop, max_reads);
        trace.insert(trace.end(), {r.reads, r.status, r.met ? 1u : 0u});
    };
    const auto not_busy = platform::StatusCondition::bits_are(0x80, 0);
    const auto drq = platform::StatusCondition::bits_are(0x08, 0x08);

    host.reset();
    poll(not_busy, 1'000'000);
    std::vector<std::pair<int, int>> slots;
    for (int k = 0; k < 17; ++k) slots.emplace_back(0, k + 1);
    note(host.format(1, 2, slots));
    std::vector<std::uint8_t> data(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    note(host.write(0x30, 1, 2, 4, 3, data));
    std::vector<std::uint8_t> back;
    note(host.read(0x20, 1, 2, 4, 3, back));
    trace.push_back(back == data ? 1 : 0);
    note(host.read(0x20, 0, 1, 1, 17, back));  // retries, then an uncorrectable sector
    note(host.read(0x21, 2, 0, 1, 17, back));  // no retries, an ID not found
    note(host.simple(0x70, 3, 1, 1, 1));
    // A verify awaited in one poll, then a wait for DRQ that never comes,
    // cut off at its bound; then a run of status reads on the idle board.
    host.load(3, 2, 1, 17);
    m.out(0x1F7, 0x40);
    poll(not_busy, 1'000'000);
    poll(drq, 50'000);
    for (int i = 0; i < 2000; ++i) trace.push_back(m.in(0x1F7));
    const sim::BoardState& s = m.board_state();
    trace.insert(trace.end(), {s.clock_ns, s.sectors_read, s.sectors_written});
    trace.insert(trace.end(), std::begin(s.command_counts), std::end(s.command_counts));
    return trace;
}

std::vector<std::string> journal_of(const std::string& dir) {
    sim::JournalReader reader;
    std::string error;
    EXPECT_TRUE(reader.open(dir, error)) << error;
    std::vector<std::string> records;
    sim::JournalRecord r{};
    for (std::uint64_t n = reader.first(); n < reader.written(); ++n)
        if (reader.read(n, r)) records.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
    return records;
}

TEST(PacedBoard, AnswersAsAnUnpacedOneWhileItsClockStaysBehindWallTime) {
    constexpr double PACE = 3;
    test_support::TempDir unpaced_dir;
    test_support::TempDir paced_dir;
    make_drive(unpaced_dir.path());
    make_drive(paced_dir.path());

    std::vector<std::uint64_t> unpaced_trace;
    {
        auto unpaced = sim_test::open_machine(unpaced_dir.path());
        ASSERT_TRUE(unpaced);
        unpaced_trace = run_commands(*unpaced);
    }
    TestClock clock;
    clock.per_look = 1000;  // the host's own time between two looks
    std::uint64_t clock_before = 0;
    std::uint64_t clock_after = 0;
    std::vector<std::uint64_t> paced_trace;
    {
        auto paced = sim_test::open_machine(paced_dir.path());
        ASSERT_TRUE(paced);
        paced->set_pace(PACE, nullptr, clock);
        clock_before = paced->board_state().clock_ns;
        paced_trace = run_commands(*paced);
        clock_after = paced->board_state().clock_ns;
    }
    EXPECT_EQ(paced_trace, unpaced_trace);
    EXPECT_EQ(journal_of(paced_dir.path()), journal_of(unpaced_dir.path()));

    // The board slept its way through: in slices within its commands, and
    // to the end it is behind wall time x pace by no more than the status
    // reads since its last checkpoint and the host's own time.
    const double drive_ns = static_cast<double>(clock_after - clock_before);
    const double wall_ns = static_cast<double>(clock.now - START);
    EXPECT_GT(clock.deadlines.size(), 50u);
    EXPECT_LE(wall_ns, drive_ns / PACE + 1e6);
    EXPECT_GE(wall_ns, (drive_ns - 2.0 * static_cast<double>(Pacer(PACE, clock).checkpoint_board_ns())) / PACE);
    // Every wait asked for an instant ahead of the clock, never behind it.
    for (std::size_t i = 1; i < clock.deadlines.size(); ++i)
        EXPECT_GE(clock.deadlines[i], clock.deadlines[i - 1]) << "sleep " << i;
}

TEST(PacedBoard, TakesItsPaceFromMachineToml) {
    test_support::TempDir dir;
    sim_test::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects", "--pace", "2.5"});
    auto machine = sim_test::open_machine(dir.path());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->pace(), 2.5);
    machine->set_pace(0);
    EXPECT_EQ(machine->pace(), 0);
}

}  // namespace
