// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "velta/velta.h"

namespace velta {
namespace {

// Checks the byte tables that describe a track's layout: the one built for a head, and the one
// rebuilt when a sector is bad. Both builders read the global drive_spec, so set_drive runs before
// them. The rebuilt table starts from a head's table in buffers and goes to spare_buffer, which
// the tests compare slot by slot with the expected numbers and flags.
struct TableCase {
    const char* name;
    int sectors;
    int alt_sector;
    int interleave;
    int skew;
    int head;
    std::vector<int> numbers_by_slot;  // sector number of each slot
};

std::vector<int> numbers_of(const FormatTable& table, int slots) {
    std::vector<int> numbers;
    // A slot takes two bytes, the flag first and the sector number second, so slot 3 has its
    // number in byte 7.
    for (int slot = 0; slot < slots; ++slot) numbers.push_back(table.bytes[2 * slot + 1]);
    return numbers;
}

void set_drive(int sectors, int alt_sector, int interleave, int skew) {
    // Clears the fields not set here, so that no case depends on the one before.
    drive_spec = DriveSpec{};
    drive_spec.sectors = static_cast<std::int16_t>(sectors);
    drive_spec.alt_sector = static_cast<std::int16_t>(alt_sector);
    drive_spec.interleave = static_cast<std::int16_t>(interleave);
    drive_spec.skew = static_cast<std::int16_t>(skew);
}

class FormatTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(FormatTableTest, LaysSectorsOutInSlotOrder) {
    const TableCase& c = GetParam();
    set_drive(c.sectors, c.alt_sector, c.interleave, c.skew);
    FormatTable table;
    build_format_table(GOOD_SECTOR, c.head, table);
    EXPECT_EQ(numbers_of(table, c.sectors), c.numbers_by_slot);
    for (int slot = 0; slot < c.sectors; ++slot) EXPECT_EQ(table.bytes[2 * slot], GOOD_SECTOR) << slot;
    // Bytes past the last slot hold 0xFF. ASSERT stops at the first wrong one instead of reporting
    // hundreds.
    for (int i = 2 * c.sectors; i < BLOCK_BYTES; ++i) ASSERT_EQ(table.bytes[i], 0xFF) << i;
}

// Sector 1 goes to slot skew * head, wrapped: skew 2 on head 3 with 5 slots gives 6 mod 5 = 1.
// With a spare the steps wrap over the data slots alone, so with 17 slots sector 7 falls on 18 mod
// 16 = 2 and slot 16 keeps number 0. A taken slot passes the sector on to the next one: in the
// shared factor case sector 9 comes back to slot 15 and moves to slot 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatTableTest,
    testing::Values(
        TableCase{"Interleave3", 17, 0, 3, 0, 0, {1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 16, 5, 11, 17, 6, 12}},
        TableCase{"Interleave3WithSpare", 17, 1, 3, 0, 0, {1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 16, 11, 6, 0}},
        // Interleave 2 over 16 slots lands on taken slots halfway round.
        TableCase{
            "SkewedHeadWithSharedFactor", 16, 0, 2, 15, 1, {9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16, 1}},
        TableCase{"SkewWrapsRoundTheTrack", 5, 0, 1, 2, 3, {5, 1, 2, 3, 4}},
        TableCase{"InterleaveZeroIsInOrder", 4, 0, 0, 0, 0, {1, 2, 3, 4}},
        TableCase{"InterleaveOneIsInOrder", 4, 0, 1, 0, 0, {1, 2, 3, 4}},
        TableCase{"OneDataSectorAndSpare", 2, 1, 3, 1, 5, {1, 0}},
        // 256 slots with the spare: data sectors 1 to 255, the spare last.
        TableCase{"FullTableWithSpare", 256, 1, 1, 0, 0,
                  [] {
                      std::vector<int> v;
                      for (int i = 1; i <= 255; ++i) v.push_back(i);
                      v.push_back(0);
                      return v;
                  }()}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(FormatTable, BadFlagMarksEverySlotTheSpareIncluded) {
    set_drive(17, 1, 3, 0);
    FormatTable table;
    build_format_table(BAD_SECTOR, 0, table);
    for (int slot = 0; slot < 17; ++slot) EXPECT_EQ(table.bytes[2 * slot], BAD_SECTOR) << slot;
    // Byte 34 is the first after the 17 slots, so the bad flag must not run past the track.
    EXPECT_EQ(table.bytes[2 * 17], 0xFF);
}

struct SpareCase {
    const char* name;
    int bad_sector;
    std::vector<int> numbers_by_slot;
    int flagged_slot;
};

class SparedTableTest : public testing::TestWithParam<SpareCase> {};

TEST_P(SparedTableTest, MovesTheBadSectorToTheNextSlot) {
    const SpareCase& c = GetParam();
    set_drive(17, 1, 3, 0);
    transfer = TransferState{};
    build_format_table(GOOD_SECTOR, 0, buffers.format_tables[0]);
    // A copy taken before the repair, to show afterwards that the head's own table kept its
    // numbers.
    const FormatTable original = buffers.format_tables[0];
    build_spared_table(c.bad_sector);
    EXPECT_EQ(numbers_of(buffers.spare_buffer, 17), c.numbers_by_slot);
    for (int slot = 0; slot < 17; ++slot) {
        EXPECT_EQ(buffers.spare_buffer.bytes[2 * slot], slot == c.flagged_slot ? BAD_SECTOR : GOOD_SECTOR) << slot;
    }
    EXPECT_EQ(numbers_of(buffers.format_tables[0], 17), numbers_of(original, 17)) << "the head's table stays";
}

// The bad slot gets number 0 and the bad flag, and the numbers from there on move one slot later,
// the last one into the old spare slot. For sector 5, slot 12 becomes 0, 5 moves to slot 13 and 6
// ends in slot 16. When the spare itself is bad the numbers stay and slot 16 is flagged.
INSTANTIATE_TEST_SUITE_P(
    Repairs, SparedTableTest,
    testing::Values(
        // Sector 5 stood in slot 12.
        SpareCase{"DataSector", 5, {1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 0, 5, 16, 11, 6}, 12},
        SpareCase{"FirstSlot", 1, {0, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 16, 11, 6}, 0},
        SpareCase{"LastDataSlot", 6, {1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 16, 11, 0, 6}, 15},
        SpareCase{"TheSpareItself", 0, {1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 16, 11, 6, 0}, 16}),
    [](const testing::TestParamInfo<SpareCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
