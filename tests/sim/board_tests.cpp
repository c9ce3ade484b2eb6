// SPDX-License-Identifier: MIT
// The board and drive driven through the task-file ports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using sim_test::Host;
using sim_test::Result;

// Drives a simulated board and drive by port reads and writes, and checks the status, error and
// task-file registers, the data and the image on disk. The fixture gives each test a fresh small
// machine without defects, and the tests talk to it through the host. Where a test looks at the
// stored state, it closes the machine, runs the simulator's tool on the same directory and, if it
// goes on, opens the machine again. The data comes from a formula of position and seed, whose i >>
// 8 term keeps the two halves of a sector from being equal, so a misplaced block shows.
std::vector<std::uint8_t> pattern(int bytes, int seed) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + seed * 31 + (i >> 8));
    return data;
}

// Four cylinders and two heads make cylinder 4 the first one out of range and let a transfer run
// over a cylinder boundary after only two tracks. No track length is given, so the tests count on
// the default of 36 sectors.
class BoardTest : public sim_test::MachineTest {
protected:
    void SetUp() override {
        sim_test::make_machine(dir.path(), {"--cylinders", "4", "--heads", "2", "--no-defects"});
        open();
    }
};

// A command with the cylinder and head it is given, and the two registers expected after it.
// Status 0x50 is ready with seek complete, and 0x51 adds the error bit.
struct SimpleCase {
    const char* name;
    std::uint8_t opcode;
    int cylinder;
    int head;
    std::uint8_t status;
    std::uint8_t error;
};

TEST_F(BoardTest, CommandsWithoutDataEndWithTheirStatus) {
    const SimpleCase cases[] = {
        {"recalibrate", 0x10, 2, 0, 0x50, 0x00},
        {"recalibrate with step rate", 0x1F, 0, 0, 0x50, 0x00},
        {"seek", 0x70, 3, 1, 0x50, 0x00},
        {"seek past the last cylinder", 0x70, 4, 0, 0x51, 0x10},
        {"seek to a head the drive lacks", 0x70, 1, 5, 0x51, 0x10},
        {"diagnostic", 0x90, 0, 0, 0x50, 0x01},
        {"verify of a track", 0x41, 1, 1, 0x50, 0x00},
        {"unknown opcode", 0xF0, 0, 0, 0x51, 0x04},
        {"read with an undefined low nibble", 0x24, 0, 0, 0x51, 0x04},
    };
    // The cases share one machine and run in order, so a good command after a failed one also
    // shows that the old error does not linger. The sector and count, 1 and 36, span the whole
    // track for the verify.
    for (const SimpleCase& c : cases) {
        const Result r = host->simple(c.opcode, c.cylinder, c.head, 1, 36);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The diagnostic leaves 0x01 here as its completion code, not as an error, which is why
        // its expected status has no error bit.
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST_F(BoardTest, WriteThenReadReturnsTheDataWithDrqPerBlock) {
    const auto data = pattern(3 * 512, 1);
    Result w = host->write(0x30, 1, 0, 4, 3, data);
    EXPECT_EQ(w.status, 0x50);
    EXPECT_EQ(host->blocks_with_drq, 3);
    std::vector<std::uint8_t> back;
    Result r = host->read(0x20, 1, 0, 4, 3, back);
    EXPECT_EQ(r.status, 0x50);
    EXPECT_EQ(host->blocks_with_drq, 3);
    EXPECT_EQ(back, data);
    // The task file stays on the last sector of the command, count run out.
    EXPECT_EQ(host->reg(0x1F3), 6);
    EXPECT_EQ(host->reg(0x1F2), 0);
}

TEST_F(BoardTest, MultiSectorCommandsContinueOnTheNextHeadAndCylinder) {
    // 36 sectors per track, 2 heads: sector 35 of head 1 cylinder 0 runs on
    // to sector 36, then sector 1 of head 0 on cylinder 1.
    const auto data = pattern(3 * 512, 2);
    ASSERT_EQ(host->write(0x30, 0, 1, 35, 3, data).status, 0x50);
    EXPECT_EQ(host->reg(0x1F4), 1);
    EXPECT_EQ(host->reg(0x1F6) & 0x0F, 0);
    EXPECT_EQ(host->reg(0x1F3), 1);
    std::vector<std::uint8_t> one;
    ASSERT_EQ(host->read(0x20, 1, 0, 1, 1, one).status, 0x50);
    // The third block is the one that crossed the cylinder boundary, so it is compared from byte 2
    // * 512 = 1024 of the data.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + 1024));
}

TEST_F(BoardTest, MissingSectorGivesIdNotFoundAfterDrqForTheFirstBlock) {
    std::vector<std::uint8_t> back;
    Result r = host->read(0x21, 2, 1, 40, 2, back);
    // The first block is offered even though no sector 40 exists on a track of 36. A failure
    // further into a command behaves differently: the failing sector gets no DRQ.
    EXPECT_EQ(host->blocks_with_drq, 1);
    EXPECT_EQ(r.status, 0x51);
    EXPECT_EQ(r.error, 0x10);
    EXPECT_EQ(host->reg(0x1F3), 40);
    EXPECT_EQ(host->reg(0x1F4), 2);
}

TEST_F(BoardTest, ErrorInTheMiddleStopsThereAndShowsTheFailingSector) {
    // Slot 3 flagged bad: a four-sector read from sector 2 stops at sector 4.
    std::vector<std::pair<int, int>> slots;
    // Each pair is the flag and the sector number of one slot. Numbers start at 1 and slots at 0,
    // so the flag in slot 3 lands on sector 4.
    for (int k = 0; k < 36; ++k) slots.push_back({k == 3 ? 0x80 : 0x00, k + 1});
    ASSERT_EQ(host->format(1, 1, slots).status, 0x50);
    std::vector<std::uint8_t> back;
    Result r = host->read(0x21, 1, 1, 2, 4, back);
    EXPECT_EQ(host->blocks_with_drq, 2);  // sectors 2 and 3; sector 4 ends the command without DRQ
    EXPECT_EQ(r.status, 0x51);
    EXPECT_EQ(r.error, 0x80);
    EXPECT_EQ(host->reg(0x1F3), 4);
    // The flag stops writes as well as reads, with the same error.
    Result w = host->write(0x31, 1, 1, 4, 1, pattern(512, 3));
    EXPECT_EQ(w.error, 0x80);
}

TEST_F(BoardTest, FormatLaysDownTheTableAndReadsFindSectorsById) {
    // Interleave 2 on 8 slots, with a spare numbered 0.
    const std::vector<std::pair<int, int>> slots = {{0, 1}, {0, 5}, {0, 2}, {0, 6}, {0, 3}, {0, 7}, {0, 4}, {0, 0}};
    ASSERT_EQ(host->format(2, 0, slots).status, 0x50);
    const auto data = pattern(512, 4);
    ASSERT_EQ(host->write(0x30, 2, 0, 7, 1, data).status, 0x50);
    std::vector<std::uint8_t> back;
    ASSERT_EQ(host->read(0x20, 2, 0, 7, 1, back).status, 0x50);
    EXPECT_EQ(back, data);
    // The eight slots carry the numbers 1 to 7 and 0, so no ID matches sector 8.
    EXPECT_EQ(host->read(0x20, 2, 0, 8, 1, back).error, 0x10);
    close();
    auto track = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"track", "2", "0", "--json"}));
    ASSERT_EQ(track["slots"].size(), 8u);
    EXPECT_EQ(track["slots"][1]["sector"], 5);
    EXPECT_EQ(track["slots"][7]["sector"], 0);
    auto sector = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"sector", "2", "0", "7", "--json"}));
    EXPECT_EQ(sector["slot"], 5);
    // Seed 4 starts the pattern at 4 * 31 = 124, 0x7c, and the next byte is 7 more, 0x83. Sector 7
    // is sixth in the table, hence slot 5 above.
    EXPECT_EQ(sector["data"].get<std::string>().substr(0, 4), "7c83");
}

TEST_F(BoardTest, FormatIsRefusedWhenTheSlotsDoNotFitTheSectorLength) {
    // 20833 / 30 bytes per sector leaves room for 30 slots, not 31.
    std::uint8_t status = 0;
    // The low 12 bits carry the sector length, here 694 bytes. Thirty slots take 20820 of the
    // track's 20833 bytes, while 31 would need 21514.
    EXPECT_EQ(host->esdi(static_cast<std::uint16_t>(0x9000 | (20833 / 30)), &status), 0);
    EXPECT_EQ(status, 0x50);
    std::vector<std::pair<int, int>> slots;
    for (int k = 0; k < 31; ++k) slots.push_back({0, k + 1});
    Result refused = host->format(0, 0, slots);
    EXPECT_EQ(refused.status, 0x51);
    EXPECT_EQ(refused.error, 0x04);
    slots.pop_back();
    EXPECT_EQ(host->format(0, 0, slots).status, 0x50);
    // Every setting from 30 to 36 sectors per track fits exactly that many.
    for (int n = 30; n <= 36; ++n) {
        host->esdi(static_cast<std::uint16_t>(0x9000 | (20833 / n)));
        auto config = host->read_block(0xEC);
        // Bytes 12 and 13 are word 6 of the configuration, low byte first: the sectors per track
        // that follow from the length just set.
        EXPECT_EQ(config[12] | (config[13] << 8), n);
    }
}

TEST_F(BoardTest, ReadLongGivesCheckBytesAndWriteLongTakesThem) {
    const auto data = pattern(512, 5);
    ASSERT_EQ(host->write(0x30, 3, 1, 9, 1, data).status, 0x50);
    std::vector<std::uint8_t> codeword;
    ASSERT_EQ(host->read(0x22, 3, 1, 9, 1, codeword).status, 0x50);
    ASSERT_EQ(codeword.size(), 519u);
    const ecc::CheckBytes check = ecc::compute_check(data.data());
    EXPECT_TRUE(std::equal(check.begin(), check.end(), codeword.begin() + 512));
    // Three bits flipped in the data, old check bytes: corrected on read.
    codeword[100] ^= 0x1C;
    // Write long stores the check bytes it is given instead of working out new ones, so the
    // flipped bits stay a mismatch for the next read to find.
    ASSERT_EQ(host->write(0x32, 3, 1, 9, 1, codeword).status, 0x50);
    std::vector<std::uint8_t> back;
    Result r = host->read(0x21, 3, 1, 9, 1, back);
    // 0x54 is 0x50 with the corrected-data bit, and the error bit stays clear.
    EXPECT_EQ(r.status, 0x54);
    EXPECT_EQ(back, data);
    auto record = host->read_block(0x09);
    // The record holds the byte offset of the burst high byte first, then its pattern. The three
    // pattern bytes are ORed, so the check does not depend on which of them holds the bits.
    EXPECT_EQ((record[4] << 8) | record[5], 100);
    EXPECT_EQ(record[6] | record[7] | record[8], 0x1C);
}

TEST_F(BoardTest, WrittenDataIsInTheImageForAnotherProcessAndAfterReopening) {
    const auto data = pattern(512, 6);
    ASSERT_EQ(host->write(0x30, 0, 0, 1, 1, data).status, 0x50);
    close();
    auto sector = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"sector", "0", "0", "1", "--json"}));
    // Seed 6 gives 186, 193 and 200, which are ba, c1 and c8.
    EXPECT_EQ(sector["data"].get<std::string>().substr(0, 6), "bac1c8");
    open();
    std::vector<std::uint8_t> back;
    ASSERT_EQ(host->read(0x20, 0, 0, 1, 1, back).status, 0x50);
    EXPECT_EQ(back, data);
}

TEST_F(BoardTest, EsdiCommandsAnswerInTheCylinderRegisters) {
    std::uint8_t status = 0;
    EXPECT_EQ(host->esdi(0x4000, &status), 0x0001);  // opcode 4 is no ESDI command
    EXPECT_EQ(status & 0x01, 0x01);
    for (std::uint16_t op : {0x0000, 0x1000, 0x2000, 0x5000, 0x6000, 0x7000, 0x8000}) {
        EXPECT_EQ(host->esdi(op, &status), 0) << std::hex << op;
        EXPECT_EQ(status, 0x50) << std::hex << op;
    }
    // A refused length answers with a nonzero value. The valid one set next is what the
    // configuration has to show.
    EXPECT_NE(host->esdi(0x9000 | 100), 0);  // too short for a sector
    host->esdi(static_cast<std::uint16_t>(0x9000 | 694));
    auto config = host->read_block(0xEC);
    auto word = [&](int i) { return config[2 * i] | (config[2 * i + 1] << 8); };
    EXPECT_EQ(word(1), 4);
    EXPECT_EQ(word(3), 2);
    EXPECT_EQ(word(4), 20833);
    // Word 5 is the length as set, and word 6 is the track divided by it: 20833 / 694 = 30.
    EXPECT_EQ(word(5), 694);
    EXPECT_EQ(word(6), 30);
}

TEST_F(BoardTest, DataStackAndSectorLengthLastUntilPowerCycle) {
    const auto block = pattern(512, 7);
    host->write_block(0xE8, block);
    // Changing the length between writing the block and reading it back shows that the two are
    // kept apart.
    host->esdi(static_cast<std::uint16_t>(0x9000 | 640));
    EXPECT_EQ(host->read_block(0xE4), block);
    // Closing and opening alone must keep both values; they go back to zeros and to 20833 / 36 =
    // 578 only after the power-cycle command below.
    close();
    open();
    EXPECT_EQ(host->read_block(0xE4), block);
    EXPECT_EQ(host->read_block(0xEC)[10] | (host->read_block(0xEC)[11] << 8), 640);
    close();
    test_support::sim_tool(dir.path(), {"power-cycle"});
    open();
    EXPECT_EQ(host->read_block(0xE4), std::vector<std::uint8_t>(512, 0));
    auto config = host->read_block(0xEC);
    EXPECT_EQ(config[10] | (config[11] << 8), 20833 / 36);
}

TEST_F(BoardTest, ResetThroughTheControlPortEndsWithCompletionCodeOne) {
    host->simple(0xF0, 0, 0, 1, 1);  // leaves an aborted error behind
    // 0x0F and 0x0B differ in bit 2, the reset bit of the control port: the first sets it and
    // holds the board in reset, the second lets go.
    machine->out(0x3F6, 0x0F);
    EXPECT_EQ(host->status() & 0x80, 0x80);
    machine->out(0x1F7, 0x20);  // ignored while reset is held
    machine->out(0x3F6, 0x0B);
    int reads = 0;
    while ((host->status() & 0x80) && reads < 55000) ++reads;
    // At least one busy reading is needed to show that the board takes time to come out of reset,
    // and the upper bound that it does finish.
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads, 54999);
    EXPECT_EQ(host->status(), 0x50);
    // The completion code has replaced the 0x04 that the unknown opcode left at the start.
    EXPECT_EQ(host->reg(0x1F1), 0x01);
}

TEST_F(BoardTest, InitialiseDriveParametersSetsTheGeometryForContinuation) {
    // 10 sectors per track, 2 heads: sector 10 of head 1 runs on to
    // sector 1 of head 0 on the next cylinder.
    machine->out(0x1F2, 10);
    // The count register gives the sectors per track and the low nibble here the highest head
    // number, so 1 means two heads. Both must be loaded before the command is sent.
    machine->out(0x1F6, 0x01);
    host->command(0x91);
    host->wait_not_busy();
    EXPECT_EQ(host->status(), 0x50);
    ASSERT_EQ(host->write(0x30, 0, 1, 10, 2, pattern(1024, 8)).status, 0x50);
    EXPECT_EQ(host->reg(0x1F4), 1);
    EXPECT_EQ(host->reg(0x1F3), 1);
    EXPECT_EQ(host->reg(0x1F6) & 0x0F, 0);
}

TEST_F(BoardTest, BoardRegistersAnswer) {
    EXPECT_EQ(host->reg(0x1FA), 12);  // PLO sync field
    // The format's gap value comes in the sector-number register.
    std::vector<std::uint8_t> table(512, 0xFF);
    // The third argument goes to the sector-number register, so 0x2A is the gap value read back
    // below.
    host->load(0, 0, 0x2A, 17);
    host->write_block(0x50, table);
    EXPECT_EQ(host->reg(0x1FB), 0x2A);
    EXPECT_EQ(host->reg(0x1FF) & 0x80, 0x80);
    EXPECT_EQ(host->reg(0x1F8), 0);
}

TEST_F(BoardTest, CommandCountsAndSectorsShowInInfo) {
    std::vector<std::uint8_t> back;
    host->read(0x21, 0, 0, 1, 2, back);
    host->write(0x31, 0, 0, 1, 1, pattern(512, 9));
    host->simple(0x75, 1, 0, 1, 1);
    close();
    auto info = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"info", "--json"}));
    // Counts are kept under the opcode with its low nibble cleared: the 0x21, 0x31 and 0x75 sent
    // above appear as 0x20, 0x30 and 0x70. The two-sector read is one command but two sectors.
    EXPECT_EQ(info["commands"]["0x20"], 1);
    EXPECT_EQ(info["commands"]["0x30"], 1);
    EXPECT_EQ(info["commands"]["0x70"], 1);
    EXPECT_EQ(info["sectors_read"], 2);
    EXPECT_EQ(info["sectors_written"], 1);
    EXPECT_GT(info["board_clock_us"].get<long>(), 0);
}

}  // namespace
