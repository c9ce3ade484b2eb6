// SPDX-License-Identifier: MIT
// Physical defects, retries, timing, the two chips and the board faults,
// seen through the ports.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/sim/track_layout.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using sim_test::Host;
using sim_test::Result;

constexpr int SLOT_BYTES = 20833 / 36;

// Byte position from the index of a field of a slot in the factory layout.
int field_byte(int slot, int field_offset) { return slot * SLOT_BYTES + field_offset; }

std::vector<std::uint8_t> pattern(int seed) {
    std::vector<std::uint8_t> data(512);
    for (int i = 0; i < 512; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13 + seed);
    return data;
}

class DriveTest : public ::testing::Test {
protected:
    void SetUp() override { sim_test::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects"}); }
    void add_defect(int cylinder, int head, int byte, int bits, double probability = 1.0) {
        sim_test::change_config(dir.path(), [&](sim::MachineConfig& c) {
            c.drives[0].defects.push_back({cylinder, head, byte, bits, probability});
        });
    }
    void open() {
        machine = sim_test::open_machine(dir.path());
        ASSERT_TRUE(machine);
        host = std::make_unique<Host>(*machine);
    }
    Result read(std::uint8_t opcode, int cylinder, int head, int sector, std::vector<std::uint8_t>& data) {
        return host->read(opcode, cylinder, head, sector, 1, data);
    }

    test_support::TempDir dir;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<Host> host;
};

struct FieldCase {
    const char* name;
    int field_offset;
    int bits;
    std::uint8_t status;
    std::uint8_t error;
};

TEST_F(DriveTest, TheFieldADefectHitsDecidesTheError) {
    const FieldCase cases[] = {
        {"ID field", sim::layout::ID_BEGIN + 14, 4, 0x51, 0x10},
        {"data mark", sim::layout::DAM_BEGIN + 12, 4, 0x51, 0x01},
        {"data, short burst", sim::layout::DATA_BEGIN + 200, 4, 0x54, 0x00},
        {"check bytes, short burst", sim::layout::CHECK_BEGIN + 2, 3, 0x54, 0x00},
        {"data, long burst", sim::layout::DATA_BEGIN + 10, 24, 0x51, 0x40},
        {"gap after the ID", sim::layout::ID_END + 4, 8, 0x50, 0x00},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        add_defect(1, 0, field_byte(i, cases[i].field_offset), cases[i].bits);
    open();
    const auto data = pattern(1);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        if (cases[i].error != 0x10) {
            ASSERT_EQ(host->write(0x31, 1, 0, i + 1, 1, data).status, 0x50) << cases[i].name;
        }
        std::vector<std::uint8_t> back;
        const Result r = read(0x21, 1, 0, i + 1, back);
        EXPECT_EQ(r.status, cases[i].status) << cases[i].name;
        EXPECT_EQ(r.error, cases[i].error) << cases[i].name;
        if (r.status == 0x54) { EXPECT_EQ(back, data) << cases[i].name; }
    }
}

struct CorrectedBlockCase {
    const char* name;
    int sector;  // first sector of the read
    int count;
    std::uint8_t status;  // once the host stops: 0x54 ended, 0x5C the corrected block offered with DRQ
    int sector_register;  // 0x1F3 then
    int count_register;   // 0x1F2 then
};

// Sectors 6 and 36 of cylinder 1, head 1 need correction. A corrected block
// is offered with DRQ wherever it lies in the command, and the task file
// then already counts it off: in a command of several sectors the sector
// register shows the next sector, except after the last sector of the
// track, where it keeps the corrected one; a single sector keeps its own.
// Either way the block ends the command. The host here stops, as vex's
// engine does, at the status it sees after each block.
TEST_F(DriveTest, ACorrectedBlockIsOfferedWithTheTaskFileOnTheNextSector) {
    add_defect(1, 1, field_byte(5, sim::layout::DATA_BEGIN + 3), 2);
    add_defect(1, 1, field_byte(35, sim::layout::DATA_BEGIN + 300), 3);
    open();
    std::vector<std::uint8_t> data(36 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 3);
    ASSERT_EQ(host->write(0x31, 1, 1, 1, 36, data).status, 0x50);

    const CorrectedBlockCase cases[] = {
        {"first of three", 6, 3, 0x54, 7, 2},
        {"second of three", 5, 3, 0x5C, 7, 1},
        {"last of two", 5, 2, 0x5C, 7, 0},
        {"last of the track, second of two", 35, 2, 0x5C, 36, 0},
        {"last of the track, first of two", 36, 2, 0x54, 36, 1},
        {"single sector", 6, 1, 0x54, 6, 0},
    };
    for (const CorrectedBlockCase& c : cases) {
        std::vector<std::uint8_t> back;
        const Result r = host->read(0x21, 1, 1, c.sector, c.count, back);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(host->reg(0x1F3), c.sector_register) << c.name;
        EXPECT_EQ(host->reg(0x1F2), c.count_register) << c.name;
        EXPECT_EQ(host->reg(0x1F6) & 0x0F, 1) << c.name;
        const auto first = data.begin() + (c.sector - 1) * 512;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, first)) << c.name;
        if (r.status != 0x5C) continue;
        // The offered block holds the corrected sector; taking it ends the command.
        std::vector<std::uint16_t> words(256);
        machine->in_words(0x1F0, words.data(), words.size());
        host->wait_not_busy();
        EXPECT_EQ(host->status(), 0x54) << c.name;
        for (int w = 0; w < 256; ++w) {
            const std::size_t at = static_cast<std::size_t>(c.sector * 512 + 2 * w);
            ASSERT_EQ(words[static_cast<std::size_t>(w)], data[at] | (data[at + 1] << 8)) << c.name << " word " << w;
        }
        EXPECT_EQ(host->reg(0x1F3), c.sector_register) << c.name;
    }
}

TEST_F(DriveTest, DefectsStayOnTheSurfaceWhenTheTrackIsReformatted) {
    // A long flaw in the data of slot 4 (sector 5). Moving sector 5 and the
    // rest one slot on, with slot 4 flagged bad as the spare, cures the track.
    add_defect(2, 1, field_byte(4, sim::layout::DATA_BEGIN + 100), 40);
    open();
    std::vector<std::pair<int, int>> table;
    for (int k = 0; k < 36; ++k) table.push_back({0, k + 1});
    ASSERT_EQ(host->format(2, 1, table).status, 0x50);
    EXPECT_EQ(host->simple(0x41, 2, 1, 1, 36).error, 0x40);
    EXPECT_EQ(host->reg(0x1F3), 5);

    std::vector<std::pair<int, int>> spared;
    for (int k = 0; k < 36; ++k)
        spared.push_back(k < 4 ? std::pair{0, k + 1} : k == 4 ? std::pair{0x80, 0} : std::pair{0, k});
    ASSERT_EQ(host->format(2, 1, spared).status, 0x50);
    const Result r = host->simple(0x41, 2, 1, 1, 35);
    EXPECT_EQ(r.status, 0x50);
    EXPECT_EQ(r.error, 0x00);
}

TEST_F(DriveTest, IntermittentDefectsShowAtTheirRateAndRepeatExactly) {
    add_defect(0, 1, field_byte(2, sim::layout::DATA_BEGIN + 50), 3, 0.3);
    auto run = [&]() {
        test_support::sim_tool(dir.path(), {"power-cycle"});
        open();
        std::string outcomes;
        std::vector<std::uint8_t> back;
        for (int i = 0; i < 400; ++i) outcomes.push_back(read(0x21, 0, 1, 3, back).status == 0x54 ? 'c' : '.');
        host.reset();
        machine.reset();
        return outcomes;
    };
    const std::string first = run();
    const std::string second = run();
    EXPECT_EQ(first, second);
    const auto corrected = std::count(first.begin(), first.end(), 'c');
    EXPECT_GT(corrected, 80);
    EXPECT_LT(corrected, 160);
}

TEST_F(DriveTest, ReReadStaysUnderTheRetryTimerAndOneRetryGoesOver) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.retries = 1; });
    add_defect(1, 1, field_byte(6, sim::layout::DATA_BEGIN + 8), 40);  // sector 7: uncorrectable
    open();
    std::vector<std::uint8_t> back;
    // vex's calibration: one write, then 50 pairs of reads; the second of
    // each pair is timed, and the timer is 1.5 times the smallest count.
    host->write(0x30, 1, 1, 12, 1, pattern(2));
    int smallest = 1 << 30;
    int largest = 0;
    for (int i = 0; i < 50; ++i) {
        read(0x21, 1, 1, 12, back);
        const int polls = read(0x21, 1, 1, 12, back).polls;
        smallest = std::min(smallest, polls);
        largest = std::max(largest, polls);
    }
    EXPECT_LE(largest, 660);
    const int calibrated = smallest + smallest / 2;

    read(0x20, 1, 1, 7, back);
    const Result retried = read(0x20, 1, 1, 7, back);  // retries enabled: one retry
    EXPECT_EQ(retried.error, 0x40);
    EXPECT_GT(retried.polls, 660);
    EXPECT_GT(calibrated, largest);
    EXPECT_LT(calibrated, retried.polls);
}

TEST_F(DriveTest, RetriesRecoverAWeakSector) {
    add_defect(0, 0, field_byte(0, sim::layout::ID_BEGIN + 15), 2, 0.5);
    open();
    std::vector<std::uint8_t> back;
    int failures_without = 0;
    int failures_with = 0;
    for (int i = 0; i < 60; ++i) {
        if (read(0x21, 0, 0, 1, back).status & 0x01) ++failures_without;
        if (read(0x20, 0, 0, 1, back).status & 0x01) ++failures_with;
    }
    EXPECT_GT(failures_without, 10);
    EXPECT_EQ(failures_with, 0);
}

TEST_F(DriveTest, Chip8450DefersCorrectionToTheCorrectCommand) {
    sim_test::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects", "--chip", "8450"});
    open();
    const auto data = pattern(3);
    ASSERT_EQ(host->write(0x30, 2, 0, 9, 1, data).status, 0x50);
    std::vector<std::uint8_t> codeword;
    ASSERT_EQ(read(0x22, 2, 0, 9, codeword).status, 0x50);
    codeword[300] ^= 0xFF;  // 8 bits, within the 11-bit span of this board
    codeword[301] ^= 0xE0;
    ASSERT_EQ(host->write(0x32, 2, 0, 9, 1, codeword).status, 0x50);

    std::vector<std::uint8_t> back;
    EXPECT_EQ(read(0x20, 2, 0, 9, back).status, 0x54);  // retries on: corrected on the fly
    EXPECT_EQ(back, data);
    EXPECT_EQ(host->simple(0x41, 2, 0, 9, 1).status, 0x54);  // verify corrects on the fly
    Result deferred = read(0x21, 2, 0, 9, back);
    EXPECT_EQ(deferred.status, 0x51);
    EXPECT_EQ(deferred.error, 0x40);
    // The data as read, the burst in it.
    std::vector<std::uint8_t> as_read(codeword.begin(), codeword.begin() + 512);
    EXPECT_EQ(back, as_read);

    auto record = host->read_block(0x09);
    EXPECT_EQ(host->status(), 0x50);
    EXPECT_EQ((record[4] << 8) | record[5], 300);
    EXPECT_EQ(record[6], 0xFF);
    EXPECT_EQ(record[7], 0xE0);
    EXPECT_EQ(host->simple(0x41, 2, 0, 9, 1).status, 0x50);  // written back
    EXPECT_EQ(read(0x21, 2, 0, 9, back).status, 0x50);
    EXPECT_EQ(back, data);
}

TEST_F(DriveTest, Chip8430CorrectsEveryReadOnTheFly) {
    open();
    const auto data = pattern(4);
    ASSERT_EQ(host->write(0x30, 0, 0, 2, 1, data).status, 0x50);
    std::vector<std::uint8_t> codeword;
    read(0x22, 0, 0, 2, codeword);
    codeword[0] ^= 0xF8;  // 5 bits
    host->write(0x32, 0, 0, 2, 1, codeword);
    std::vector<std::uint8_t> back;
    EXPECT_EQ(read(0x21, 0, 0, 2, back).status, 0x54);
    EXPECT_EQ(back, data);
    codeword[0] ^= 0x04;  // 6 bits: beyond the span
    host->write(0x32, 0, 0, 2, 1, codeword);
    EXPECT_EQ(read(0x21, 0, 0, 2, back).error, 0x40);
}

TEST_F(DriveTest, BoardFaultsFromTheMachineDescription) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) {
        c.faults.reset_code = 0x82;
        c.faults.diagnostic_code = 0x03;
        c.faults.write_fault_heads = {1};
        c.faults.track0_fault = true;
        c.faults.data_bus_flip_bit = 3;
    });
    open();
    host->reset();
    host->wait_not_busy();
    EXPECT_EQ(host->reg(0x1F1), 0x82);
    const Result diag = host->simple(0x90, 0, 0, 1, 1);
    EXPECT_EQ(diag.status & 0x01, 0x01);
    EXPECT_EQ(diag.error, 0x03);
    const Result recal = host->simple(0x10, 0, 0, 1, 1);
    EXPECT_EQ(recal.status, 0x51);
    EXPECT_EQ(recal.error, 0x02);
    const Result fault = host->write(0x30, 0, 1, 1, 1, pattern(5));
    EXPECT_EQ(fault.status & 0x21, 0x21);
    EXPECT_EQ(host->format(0, 1, {{0, 1}}).status & 0x21, 0x21);

    const auto data = pattern(6);
    ASSERT_EQ(host->write(0x30, 0, 0, 1, 1, data).status, 0x50);
    std::vector<std::uint8_t> back;
    ASSERT_EQ(read(0x20, 0, 0, 1, back).status, 0x50);
    EXPECT_EQ(back[0], data[0] ^ 0x08);  // bit 3 of every word read by the host
    EXPECT_EQ(back[1], data[1]);
    host.reset();
    machine.reset();
    auto sector = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"sector", "0", "0", "1", "--json"}));
    char first[3];
    std::snprintf(first, sizeof first, "%02x", data[0]);
    EXPECT_EQ(sector["data"].get<std::string>().substr(0, 2), first);  // the drive has it right
}

TEST_F(DriveTest, ABoardThatStaysBusyAfterResetOutlastsTheResetBound) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.faults.busy_after_reset = true; });
    open();
    host->reset();
    int reads = 0;
    while (reads < 55000 && (host->status() & 0x80)) ++reads;
    EXPECT_EQ(reads, 55000);
}

}  // namespace
