// SPDX-License-Identifier: MIT
// A status poll the board answers in one step against the same poll made
// read by read: the same reads, the same last status, the same board state
// (clock included) after every poll, whatever the bound and the condition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sim/pacer.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using platform::StatusCondition;

// Reading this port gives the status; writing it starts a command.
constexpr std::uint16_t STATUS_PORT = 0x1F7;
const StatusCondition NOT_BUSY = StatusCondition::bits_are(0x80, 0);
// The second half needs busy clear and error set: 0x51 meets it, 0x81 does not. The first half
// looks at DRQ alone, whatever busy says.
const StatusCondition DRQ_OR_REFUSED = StatusCondition::bits_are(0x08, 0x08) | StatusCondition::bits_are(0x81, 0x01);
// The condition is not empty, as it holds for 0x00 and 0x01. It serves as one never met only while
// the board shows neither value.
const StatusCondition NEVER = StatusCondition::bits_are(0xFF, 0x00) | StatusCondition::bits_are(0xFF, 0x01);

// One access of a plan: a poll with its condition and bound, repeated until
// the condition is met (or `times` times), or a plain port access.
struct Step {
    // Poll uses condition, bound and times; Out uses port and value; In uses port alone and Words
    // none of them. The helpers below fill the fields by position, so their order matters.
    enum Kind { Poll, Out, In, Words } kind;
    StatusCondition condition = NOT_BUSY;
    std::uint64_t bound = 0;
    int times = 1;
    std::uint16_t port = 0;
    std::uint8_t value = 0;
};

Step poll(const StatusCondition& condition, std::uint64_t bound, int times = 1) {
    return {Step::Poll, condition, bound, times};
}
// The million is only a ceiling, since run() leaves the loop at the first poll that meets the
// condition.
Step poll_until_met(const StatusCondition& condition, std::uint64_t bound) { return poll(condition, bound, 1'000'000); }
Step out(std::uint16_t port, std::uint8_t value) { return {Step::Out, NOT_BUSY, 0, 1, port, value}; }
Step in(std::uint16_t port) { return {Step::In, NOT_BUSY, 0, 1, port}; }
Step words() { return {Step::Words}; }

// Sector 3 of cylinder 1, head 0, one sector, and the command byte.
std::vector<Step> command(std::uint8_t opcode, int cylinder = 1) {
    // The opcode goes last, because writing it starts the command on the registers loaded before
    // it. The cylinder's high byte is fixed at 0, so the cylinder must fit in one byte.
    return {out(0x1F6, 0xA0), out(0x1F4, static_cast<std::uint8_t>(cylinder)),
            out(0x1F5, 0),    out(0x1F3, 3),
            out(0x1F2, 1),    out(STATUS_PORT, opcode)};
}

std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

struct Plan {
    const char* name;
    std::vector<Step> steps;
};

class StatusPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> drive = {"--cylinders", "4", "--heads", "2", "--no-defects"};
        sim_test::make_machine(one_step_dir.path(), drive);
        sim_test::make_machine(read_by_read_dir.path(), drive);
        one_step = sim_test::open_machine(one_step_dir.path());
        read_by_read = sim_test::open_machine(read_by_read_dir.path());
        ASSERT_TRUE(one_step && read_by_read);
        read_by_read->set_status_polls(sim::Machine::StatusPolls::ReadByRead);
    }

    // Runs the plan on both machines, comparing every poll and the board
    // state after it.
    void run(const Plan& plan) {
        SCOPED_TRACE(plan.name);
        int step_number = 0;
        for (const Step& step : plan.steps) {
            SCOPED_TRACE(step_number++);
            if (step.kind != Step::Poll) {
                access(*one_step, step);
                access(*read_by_read, step);
                continue;
            }
            // The first difference ends the plan, since once the boards have parted every later
            // comparison would fail as well.
            for (int i = 0; i < step.times; ++i) {
                const platform::PollResult a = one_step->poll_until(STATUS_PORT, step.condition, step.bound);
                const platform::PollResult b = read_by_read->poll_until(STATUS_PORT, step.condition, step.bound);
                ASSERT_EQ(a.reads, b.reads);
                ASSERT_EQ(a.status, b.status);
                ASSERT_EQ(a.met, b.met);
                const sim::BoardState& sa = one_step->board_state();
                const sim::BoardState& sb = read_by_read->board_state();
                // The clock is part of the state compared next; checking it first makes a failure
                // show the two times.
                ASSERT_EQ(sa.clock_ns, sb.clock_ns);
                // This compares the whole structure, any padding included, so a field added to
                // BoardState is covered without a change here.
                ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
                // Tested after the comparisons, so that the poll that meets the condition is
                // compared too. Both machines agree on met by now, so one is enough.
                if (a.met) break;
            }
        }
    }

    static void access(sim::Machine& m, const Step& step) {
        if (step.kind == Step::Out) m.out(step.port, step.value);
        if (step.kind == Step::In) (void)m.in(step.port);
        if (step.kind == Step::Words) {
            // 256 words are the 512 bytes of one sector.
            std::vector<std::uint16_t> sector(256, 0x5AA5);
            m.out_words(0x1F0, sector.data(), sector.size());
        }
    }

    // Members are destroyed in reverse order, so with the directories declared first the machines
    // close before their directories go.
    test_support::TempDir one_step_dir;
    test_support::TempDir read_by_read_dir;
    std::unique_ptr<sim::Machine> one_step;
    std::unique_ptr<sim::Machine> read_by_read;
};

TEST_F(StatusPollTest, GivesTheCountsStatusAndClockOfReadsMadeOneByOne) {
    const std::uint64_t unbounded = UINT64_MAX;
    // All plans run on the same two machines, so each starts from the state and clock the one
    // before left. The idle-board plan sends no command and depends on this. Cylinder 9 is refused
    // because the drive has only cylinders 0 to 3.
    const Plan plans[] = {
        {"a read waited out in one poll",
         then(command(0x20), {poll(DRQ_OR_REFUSED, unbounded), words(), poll(NOT_BUSY, unbounded)})},
        // Bounds of one, two, three and seven reads end just before, on and
        // just after the read on which the busy phase ends.
        {"a read in polls of one read", then(command(0x20), {poll_until_met(NOT_BUSY, 1)})},
        {"a read in polls of two reads", then(command(0x20), {poll_until_met(NOT_BUSY, 2)})},
        {"a read in polls of three reads", then(command(0x20), {poll_until_met(NOT_BUSY, 3)})},
        {"a seek in polls of seven reads", then(command(0x70, 3), {poll_until_met(NOT_BUSY, 7)})},
        {"another access in the middle of a busy phase",
         then(command(0x10),
              {poll(NOT_BUSY, 5), in(0x1F1), poll(NOT_BUSY, 11), out(0x1F3, 4), poll(NOT_BUSY, unbounded)})},
        {"a write waits for DRQ, then for the end",
         then(command(0x30), {poll_until_met(DRQ_OR_REFUSED, 3), words(), poll_until_met(NOT_BUSY, 2)})},
        {"a refused read ends without DRQ", then(command(0x20, 9), {poll(DRQ_OR_REFUSED, unbounded)})},
        {"an idle board meets the condition on the first read", {poll(NOT_BUSY, unbounded, 3)}},
        {"a condition never met stops at the bound", then(command(0x10), {poll(NEVER, 100'000, 3)})},
        {"a bound of no reads reads nothing", then(command(0x20), {poll(NOT_BUSY, 0), poll(NOT_BUSY, unbounded)})},
    };
    for (const Plan& plan : plans) run(plan);
}

TEST(StatusCondition, HoldsExactlyTheValuesItNames) {
    const StatusCondition busy_without_drq = StatusCondition::bits_are(0x88, 0x80);
    const StatusCondition not_that = StatusCondition::bits_are_not(0x88, 0x80);
    // Every byte value is tried. For example 0xD0 & 0x88 is 0x80 and meets the first condition,
    // while 0xD8 gives 0x88 and meets only its opposite.
    for (unsigned value = 0; value < 256; ++value) {
        const auto status = static_cast<std::uint8_t>(value);
        EXPECT_EQ(busy_without_drq.met_by(status), (status & 0x88) == 0x80) << value;
        EXPECT_NE(not_that.met_by(status), busy_without_drq.met_by(status)) << value;
        // 0x89 holds through DRQ although busy is set, and 0x01 holds through the refusal half.
        EXPECT_EQ(DRQ_OR_REFUSED.met_by(status), (status & 0x08) != 0 || (status & 0x81) == 0x01) << value;
    }
}

// A wall clock that never holds a paced board back: the pace changes how
// often the board looks at it, not what it answers.
class NeverBehind final : public sim::WallClock {
public:
    std::int64_t now_ns() override { return now_ += 1'000'000'000; }
    void sleep_until(std::int64_t) override {}

private:
    std::int64_t now_ = 0;
};

// An idle unpaced board takes a task-file write at once; a paced one takes
// it through the whole access. Both give the same state after every
// access: the status reads counted before the write, the write itself and
// the status an SDH write changes (drive 1 is not there).
TEST_F(StatusPollTest, TaskFileWritesOfAnIdleBoardAsThoseOfAPacedOne) {
    NeverBehind clock;
    read_by_read->set_status_polls(sim::Machine::StatusPolls::OneStep);
    read_by_read->set_pace(1e9, nullptr, clock);
    const Step accesses[] = {poll(NOT_BUSY, 1), in(STATUS_PORT),  out(0x1F2, 7),    in(STATUS_PORT),  in(STATUS_PORT),
                             out(0x1F3, 9),     out(0x1F4, 2),    out(0x1F5, 1),    out(0x1F1, 0x40), out(0x1F6, 0xB0),
                             in(STATUS_PORT),   out(0x1F6, 0xA0), poll(NOT_BUSY, 4)};
    std::vector<Step> plan(std::begin(accesses), std::end(accesses));
    plan = then(plan, command(0x20));
    plan = then(plan, {poll(DRQ_OR_REFUSED, UINT64_MAX), in(STATUS_PORT), out(0x1F2, 3), out(0x1F6, 0xB0)});
    int step_number = 0;
    for (const Step& step : plan) {
        SCOPED_TRACE(step_number++);
        if (step.kind == Step::Poll) {
            const platform::PollResult a = one_step->poll_until(STATUS_PORT, step.condition, step.bound);
            const platform::PollResult b = read_by_read->poll_until(STATUS_PORT, step.condition, step.bound);
            ASSERT_EQ(a.reads, b.reads);
            ASSERT_EQ(a.status, b.status);
            continue;
        }
        if (step.kind == Step::In) {
            ASSERT_EQ(one_step->in(step.port), read_by_read->in(step.port));
            continue;
        }
        access(*one_step, step);
        access(*read_by_read, step);
        // Looked at after the writes only: a look brings the clock up to
        // date, and the status reads before a write are to stay counted,
        // not yet added, when it comes.
        const sim::BoardState& sa = one_step->board_state();
        const sim::BoardState& sb = read_by_read->board_state();
        ASSERT_EQ(sa.clock_ns, sb.clock_ns);
        ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
    }
}

}  // namespace
