// SPDX-License-Identifier: MIT
// Verifies that skip work end as those that do it: one over a track known
// to hold zeros (its factory format, or a format since) ends exactly as
// one over the same track once a zero sector has been written to it, which
// the board then reads sector by sector from its record (the same status,
// error, task file, board clock, the time the drive's work ended and the
// counts); and what a verify found of a track's stored bytes is not taken
// for them once they have changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

constexpr int CYLINDER = 2;
constexpr int FLAG_BAD = 0x80;

using Slots = std::vector<std::pair<int, int>>;

// 36 slots, sector numbers by interleave 3 as velta lays them down.
Slots interleaved(int count) {
    Slots slots(static_cast<std::size_t>(count), {0, 0});
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    int slot = 0;
    for (int i = 0; i < count; ++i) {
        while (taken[static_cast<std::size_t>(slot)]) slot = (slot + 1) % count;
        taken[static_cast<std::size_t>(slot)] = true;
        slots[static_cast<std::size_t>(slot)] = {0, i + 1};
        slot = (slot + 3) % count;
    }
    return slots;
}

Slots with_slot(Slots slots, int slot, int flag, int sector) {
    slots[static_cast<std::size_t>(slot)] = {flag, sector};
    return slots;
}

struct Case {
    const char* name;
    Slots slots;  // the format of heads 0 and 1 of the cylinder; none: the factory's
    std::uint8_t opcode;
    int sector;
    int count;  // 0: 256
};

struct Ending {
    std::uint8_t status, error, count, sector, cylinder_low, sdh;
    std::uint64_t clock_ns, media_time_ns, sectors_read;
    bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    return out << "status " << int{e.status} << " error " << int{e.error} << " count " << int{e.count} << " sector "
               << int{e.sector} << " cylinder " << int{e.cylinder_low} << " sdh " << int{e.sdh} << " clock "
               << e.clock_ns << " media time " << e.media_time_ns << " sectors read " << e.sectors_read;
}

// Formats heads 0 and 1 of the cylinder alike, writes a zero sector to
// `written_head`, then verifies from head 0, twice.
std::vector<Ending> verify_after_zero_write(const Case& c, int written_head) {
    test_support::TempDir dir;
    sim_test::make_machine(dir.path(), {"--no-defects"});
    auto machine = sim_test::open_machine(dir.path());
    sim_test::Host host(*machine);
    int written_sector = 1;
    if (!c.slots.empty()) {
        for (int head = 0; head < 2; ++head) EXPECT_EQ(host.format(CYLINDER, head, c.slots).status, 0x50);
        written_sector = c.slots.back().second;
    }
    EXPECT_EQ(host.write(0x30, CYLINDER, written_head, written_sector, 1, std::vector<std::uint8_t>(512, 0)).status,
              0x50);
    // Twice, as velta verifies a track: the second finds the track as the
    // first left it.
    std::vector<Ending> endings;
    for (int pass = 0; pass < 2; ++pass) {
        host.simple(c.opcode, CYLINDER, 0, c.sector, c.count);
        const sim::BoardState& state = machine->board_state();
        endings.push_back({host.reg(0x1F7), host.reg(0x1F1), host.reg(0x1F2), host.reg(0x1F3), host.reg(0x1F4),
                           host.reg(0x1F6), state.clock_ns, state.drives[0].media_time_ns, state.sectors_read});
    }
    return endings;
}

TEST(ZeroVerify, EndsAsOverTheSameTrackWrittenWithZeros) {
    const Slots spared = with_slot(interleaved(36), 35, 0, 0);
    const Case cases[] = {
        {"the factory format, the whole track", {}, 0x41, 1, 36},
        {"interleave 3, the whole track, as velta verifies", interleaved(36), 0x41, 1, 36},
        {"from the middle on into the next head", interleaved(36), 0x41, 5, 40},
        {"256 sectors over several heads", interleaved(36), 0x40, 1, 0},
        {"a bad-block flag on the way", with_slot(interleaved(36), 10, FLAG_BAD, interleaved(36)[10].second), 0x41, 1,
         36},
        {"a sector number no slot carries, with retries", with_slot(interleaved(36), 20, 0, 0), 0x40, 1, 36},
        {"a sector number on two slots", with_slot(interleaved(36), 4, 0, interleaved(36)[9].second), 0x41, 1, 36},
        {"the spare slot, sector 0, first", spared, 0x41, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Head 1 written: head 0 holds zeros as formatted. Head 0 written:
        // its record is read.
        EXPECT_EQ(verify_after_zero_write(c, 1), verify_after_zero_write(c, 0));
    }
}

// What a verify found of a track's stored bytes is not kept past a change
// of them: a verify after a write long, a write or a format of the track
// reads what is stored now.
TEST(StoredVerify, AVerifyAfterTheTrackChangedReadsItsNewBytes) {
    struct Change {
        const char* name;
        std::uint8_t status_after;  // of a verify of the whole track
        std::uint8_t error_after;
    };
    const Change changes[] = {
        {"a write long with three data bits flipped", 0x54, 0x00},
        {"a write long with a burst too long to correct", 0x51, 0x40},
        {"a write long with a burst, then a write of the sector", 0x50, 0x00},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        test_support::TempDir dir;
        sim_test::make_machine(dir.path(), {"--no-defects"});
        auto machine = sim_test::open_machine(dir.path());
        sim_test::Host host(*machine);
        std::vector<std::uint8_t> data(36 * 512);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_EQ(host.write(0x30, CYLINDER, 0, 1, 36, data).status, 0x50);
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(host.simple(0x41, CYLINDER, 0, 1, 36).status, 0x50);
        std::vector<std::uint8_t> codeword;
        ASSERT_EQ(host.read(0x22, CYLINDER, 0, 9, 1, codeword).status, 0x50);
        codeword[100] ^= 0x1C;
        if (change.error_after == 0x40) codeword[300] ^= 0xFF;
        ASSERT_EQ(host.write(0x32, CYLINDER, 0, 9, 1, codeword).status, 0x50);
        if (change.status_after == 0x50) {
            ASSERT_EQ(host.write(0x30, CYLINDER, 0, 9, 1, std::vector<std::uint8_t>(512, 0x99)).status, 0x50);
        }
        const sim_test::Result r = host.simple(0x41, CYLINDER, 0, 1, 36);
        EXPECT_EQ(r.status, change.status_after);
        EXPECT_EQ(r.error, change.error_after);
    }
}

}  // namespace
