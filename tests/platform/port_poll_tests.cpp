// SPDX-License-Identifier: MIT
// platform::port_poll_until: a long poll is made in bounded parts, each
// through the backend in use when it starts, so that a signal handler
// switching the backend (to the one that honours a stop) is obeyed during
// the poll; the parts add up to the reads of one poll.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::StatusCondition;

const StatusCondition NOT_BUSY = StatusCondition::bits_are(0x80, 0);

// Reads busy until its `ready_after`-th read, then 0x50; counts its reads
// and the polls it was asked for. After its first poll it installs `next`,
// as a stop signal installs the checking backend.
class ScriptedBoard : public platform::PortBackend {
public:
    std::uint8_t in(platform::io_port_t) override { return ++*reads_made >= ready_after ? 0x50 : 0x80; }
    void out(platform::io_port_t, std::uint8_t) override {}
    void in_words(platform::io_port_t, std::uint16_t*, std::size_t) override {}
    void out_words(platform::io_port_t, const std::uint16_t*, std::size_t) override {}
    platform::PollResult poll_until(platform::io_port_t port, const StatusCondition& stop,
                                    std::uint64_t max_reads) override {
        polls += 1;
        const std::uint64_t reads_before = *reads_made;
        const platform::PollResult result = PortBackend::poll_until(port, stop, max_reads);
        own_reads += *reads_made - reads_before;
        if (next != nullptr) platform::set_port_backend(next);
        return result;
    }

    std::uint64_t* reads_made = nullptr;  // shared by the boards of one test
    std::uint64_t ready_after = UINT64_MAX;
    ScriptedBoard* next = nullptr;
    int polls = 0;
    std::uint64_t own_reads = 0;
};

struct Boards {
    std::uint64_t reads = 0;
    ScriptedBoard first;
    ScriptedBoard second;
    explicit Boards(std::uint64_t ready_after) {
        for (ScriptedBoard* b : {&first, &second}) {
            b->reads_made = &reads;
            b->ready_after = ready_after;
        }
        first.next = &second;
        platform::set_port_backend(&first);
    }
    ~Boards() { platform::set_port_backend(nullptr); }
};

TEST(PortPoll, ALongPollGoesOnThroughTheBackendInstalledDuringIt) {
    Boards boards(UINT64_MAX);
    const platform::PollResult result = platform::port_poll_until(0x1F7, NOT_BUSY, 1'000'000);
    EXPECT_FALSE(result.met);
    EXPECT_EQ(result.reads, 1'000'000u);
    EXPECT_EQ(result.status, 0x80);
    EXPECT_EQ(boards.reads, 1'000'000u);
    EXPECT_EQ(boards.first.polls, 1);
    EXPECT_LT(boards.first.own_reads, 1'000'000u);
    EXPECT_GT(boards.second.polls, 0);
    EXPECT_EQ(boards.first.own_reads + boards.second.own_reads, 1'000'000u);
}

TEST(PortPoll, StopsOnTheReadThatMeetsTheConditionAndCountsIt) {
    for (const std::uint64_t ready_after : {1ULL, 2ULL, 16'384ULL, 16'385ULL, 200'000ULL}) {
        Boards boards(ready_after);
        const platform::PollResult result = platform::port_poll_until(0x1F7, NOT_BUSY, 1'000'000);
        EXPECT_TRUE(result.met) << ready_after;
        EXPECT_EQ(result.reads, ready_after);
        EXPECT_EQ(result.status, 0x50);
        EXPECT_EQ(boards.reads, ready_after);
    }
}

TEST(PortPoll, ABoundOfNoReadsReadsNothing) {
    Boards boards(1);
    const platform::PollResult result = platform::port_poll_until(0x1F7, NOT_BUSY, 0);
    EXPECT_FALSE(result.met);
    EXPECT_EQ(result.reads, 0u);
    EXPECT_EQ(boards.reads, 0u);
}

}  // namespace
