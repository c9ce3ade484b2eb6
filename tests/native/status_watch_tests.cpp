// SPDX-License-Identifier: MIT
// A status port that stays busy (or reads 0xFF, nothing on the bus) is
// noticed after the bound on the host clock, and only then.
#include "platform/native/status_watch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using native::StuckStatusWatch;

std::int64_t fake_now_ms = 0;
std::int64_t fake_clock() { return fake_now_ms; }

constexpr std::int64_t BOUND_MS = 5000;
// A slow bus (a read every 10 us) keeps the loops short.
constexpr long READS_PER_MS = 100;

// Reads `status` `count` times, the clock advancing 1 ms every
// `reads_per_ms` reads; the read on which the watch fires, or -1.
long read_until_stuck(StuckStatusWatch& watch, std::uint8_t status, long count, long reads_per_ms) {
    for (long i = 0; i < count; ++i) {
        if (i % reads_per_ms == 0) ++fake_now_ms;
        if (watch.stuck_after(status)) return i;
    }
    return -1;
}

class StatusWatch : public ::testing::Test {
protected:
    void SetUp() override { fake_now_ms = 1000000; }
    StuckStatusWatch watch{BOUND_MS, fake_clock};
};

TEST_F(StatusWatch, FiresOnceTheSameBusyValueOutlastsTheBound) {
    for (std::uint8_t status : {std::uint8_t{0xFF}, std::uint8_t{0x80}, std::uint8_t{0xD0}}) {
        StuckStatusWatch w{BOUND_MS, fake_clock};
        long fired = read_until_stuck(w, status, 2'000'000, READS_PER_MS);
        ASSERT_GE(fired, 0) << int(status);
        // Fires just after 5 s of reads, within two clock checks.
        EXPECT_GT(fired, BOUND_MS * READS_PER_MS);
        EXPECT_LT(fired, BOUND_MS * READS_PER_MS + 2 * StuckStatusWatch::CHECK_EVERY + READS_PER_MS);
        EXPECT_GT(w.waited_ms(), BOUND_MS);
        EXPECT_LE(w.waited_ms(), BOUND_MS + 2 * StuckStatusWatch::CHECK_EVERY / READS_PER_MS + 1);
    }
}

TEST_F(StatusWatch, NotBusyNeverFires) {
    for (std::uint8_t status : {std::uint8_t{0x50}, std::uint8_t{0x00}, std::uint8_t{0x58}, std::uint8_t{0x41}}) {
        EXPECT_EQ(read_until_stuck(watch, status, 1'000'000, READS_PER_MS), -1) << int(status);
    }
}

TEST_F(StatusWatch, OtherAccessesRestartTheWait) {
    // A program that keeps working (writes a register now and then) while
    // the board is busy for long is not stuck.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(read_until_stuck(watch, 0x80, 400'000, READS_PER_MS), -1);
        watch.other_access();
    }
}

TEST_F(StatusWatch, AChangingStatusRestartsTheWait) {
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(read_until_stuck(watch, 0x80, 400'000, READS_PER_MS), -1);
        EXPECT_EQ(read_until_stuck(watch, 0xD0, 400'000, READS_PER_MS), -1);
    }
}

TEST_F(StatusWatch, ReadsTheClockRarely) {
    static long clock_reads = 0;
    StuckStatusWatch counting{BOUND_MS, [] {
                                  ++clock_reads;
                                  return fake_now_ms;
                              }};
    for (long i = 0; i < 1'000'000; ++i) counting.stuck_after(0x80);
    EXPECT_LE(clock_reads, 1'000'000 / static_cast<long>(StuckStatusWatch::CHECK_EVERY) + 1);
}

}  // namespace
