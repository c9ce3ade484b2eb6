// SPDX-License-Identifier: MIT
// The controller layer's pure pieces: status and error names with their
// counts, the printed status history, the format table and the bit
// inversion of the ECC test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

// A clean program state: default settings, zero counters, empty history,
// and two buffers of the real size.
class ControllerState : public ::testing::Test {
protected:
    // The settings, counters, status history and buffer pointers are globals that outlive a test,
    // so each test resets them here. The vectors are built before this runs and must not be
    // resized afterwards, or the global pointers would dangle.
    void SetUp() override {
        settings = Settings{};
        reset_counters();
        status_history = StatusHistory{};
        write_buffer = write_bytes.data();
        read_buffer = read_bytes.data();
        // The write buffer is the starting target; the one test that expects the read-buffer
        // warning switches this itself.
        current_buffer = write_buffer;
    }

    // Runs `action` and returns what it printed on standard output.
    template <typename Action>
    static std::string printed(Action action) {
        ::testing::internal::CaptureStdout();
        action();
        // Text still held in the stdio buffer has to reach the captured stream before the capture
        // ends.
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    // The two fills differ from each other and from the 0xFF padding of a format table, so a byte
    // still at 0x11 proves that nothing was written there.
    std::vector<std::uint8_t> write_bytes = std::vector<std::uint8_t>(BUFFER_SIZE, 0x11);
    std::vector<std::uint8_t> read_bytes = std::vector<std::uint8_t>(BUFFER_SIZE, 0x22);
};

// The chip matters for bit 0x02 alone in these cases: with chip 1 it prints as
// command-in-progress, with chip 0 it prints nothing.
struct StatusCase {
    std::uint16_t status;
    std::int16_t chip;
    const char* names;
};

class StatusNames : public ControllerState, public ::testing::WithParamInterface<StatusCase> {};

// Each name carries its own leading space, so 0x50 (0x40 and 0x10) gives " ready seek-complete"
// and a status without named bits gives an empty string.
TEST_P(StatusNames, SetBitsPrintFromTheHighestDown) {
    settings.chip = GetParam().chip;
    EXPECT_EQ(printed([] { print_status_bits(GetParam().status); }), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, StatusNames,
    ::testing::Values(StatusCase{0x50, 0, " ready seek-complete"}, StatusCase{0x51, 0, " ready seek-complete error"},
                      StatusCase{0xFF, 1,
                                 " busy ready write-fault seek-complete drq corrected command-in-progress error"},
                      StatusCase{0x02, 1, " command-in-progress"}, StatusCase{0x02, 0, ""},
                      StatusCase{0x8C, 0, " busy drq corrected"}, StatusCase{0x00, 1, ""}));

// Bits of the low byte name the error kinds. Bit 0x8000 keeps the names but holds back the
// counting, as 0x8010 shows, and 0x0400 prints Data-Corrected without counting it here.
struct ErrorWordCase {
    std::uint16_t word;
    std::int16_t logging_mode;
    const char* names;
    std::vector<int> counted;  // kinds that gain one
};

class ErrorKinds : public ControllerState, public ::testing::WithParamInterface<ErrorWordCase> {};

TEST_P(ErrorKinds, PrintAndCountByTheWord) {
    const ErrorWordCase& c = GetParam();
    settings.logging_mode = c.logging_mode;
    // The call inside the capture is also the one that counts, so it must run exactly once before
    // the loop below.
    EXPECT_EQ(printed([&] { count_error_kinds(c.word); }), c.names);
    // Every kind is checked, not just the listed ones, so a count that lands on the wrong kind
    // fails too.
    for (int kind = 0; kind < ERROR_KIND_COUNT; ++kind) {
        const bool expected = std::find(c.counted.begin(), c.counted.end(), kind) != c.counted.end();
        EXPECT_EQ(ErrorKindTable[kind].count, expected ? 1 : 0) << "kind " << kind;
    }
}

// Names have a space on both sides, hence the double space between neighbours. Word 0x41 is 0x40
// and 0x01; under mode 0x0C it prints nothing yet still counts both kinds.
INSTANTIATE_TEST_SUITE_P(
    Words, ErrorKinds,
    ::testing::Values(
        ErrorWordCase{0x10, 1, " ID-Not-Found ", {IdNotFound}}, ErrorWordCase{0x8010, 1, " ID-Not-Found ", {}},
        ErrorWordCase{0x0400, 1, " Data-Corrected ", {}},
        ErrorWordCase{0x41, 0x0C, "", {UncorrectableData, DamNotFound}},
        ErrorWordCase{
            0xFF,
            4,
            " Bad-Block  Uncorrectable-Data  Bit-5-Error  ID-Not-Found  Bit-3-Error "
            " Aborted-Command  Track-0-Error  DAM-Not-Found ",
            {BadBlock, UncorrectableData, Bit5Error, IdNotFound, Bit3Error, AbortedCommand, Track0Error, DamNotFound}},
        ErrorWordCase{
            0x0441, 2, " Uncorrectable-Data  DAM-Not-Found  Data-Corrected ", {UncorrectableData, DamNotFound}}));

TEST_F(ControllerState, HistoryPrintsInLogallModeAndEveryFlushEmptiesIt) {
    const std::uint16_t states[] = {0x50, 0x80, 0x58};
    const std::int32_t polls[] = {1, 2, 12345};
    // A flush empties the history, so it is filled again before each one. The last status is set
    // non-zero to make its clearing visible.
    const auto record = [&] {
        for (int i = 0; i < 3; ++i) {
            status_history.history_status[i] = states[i];
            status_history.history_polls[i] = polls[i];
        }
        status_history.history_count = 3;
        status_history.last_status = 0x58;
    };

    settings.logging_mode = 2;
    record();
    // Poll counts are right-aligned in five columns, which 12345 fills completely.
    EXPECT_EQ(printed(flush_status_history),
              "   3 Status State(s)\n"
              "50 - @    1  ready seek-complete\n"
              "80 - @    2  busy\n"
              "58 - @12345  ready seek-complete drq\n");
    EXPECT_EQ(status_history.history_count, 0);
    EXPECT_EQ(status_history.last_status, 0);

    // The other levels print nothing but must still clear the history, or old states would show up
    // in a later flush.
    for (const std::int16_t level : {1, 4, 0x0C}) {
        settings.logging_mode = level;
        record();
        EXPECT_EQ(printed(flush_status_history), "") << "level " << level;
        EXPECT_EQ(status_history.history_count, 0);
        EXPECT_EQ(status_history.last_status, 0);
    }
}

struct TableCase {
    std::int16_t interleave;
    std::int16_t sectors;
    std::vector<int> slots;  // sector number of each slot, in track order
};

class FormatTable : public ControllerState, public ::testing::WithParamInterface<TableCase> {};

// A slot takes two bytes, the flag and then the sector number. Four sectors fill bytes 0 to 7, and
// 0xFF pads the rest up to the sector size.
TEST_P(FormatTable, SlotsFollowTheInterleave) {
    const TableCase& c = GetParam();
    settings.interleave = c.interleave;
    settings.sectors_per_track = c.sectors;
    settings.format_flag = 0x80;
    make_format_table();
    for (int k = 0; k < c.sectors; ++k) {
        EXPECT_EQ(write_buffer[2 * k], 0x80) << "flag of slot " << k;
        EXPECT_EQ(write_buffer[2 * k + 1], c.slots[k]) << "sector of slot " << k;
    }
    for (int i = 2 * c.sectors; i < settings.sector_size; ++i) ASSERT_EQ(write_buffer[i], 0xFF) << "byte " << i;
    EXPECT_EQ(write_buffer[settings.sector_size], 0x11) << "the table stops at the sector size";
}

// Interleave 11 steps by 3 and numbers from 0: slots 0, 3, ..., 33 hold
// 0..11, slots 1, 4, ..., 34 hold 12..23, the rest 24..35.
std::vector<int> interleave_11_of_36() {
    std::vector<int> slots(36);
    // The row n / 12 picks the starting slot and n % 12 the step along it: sector 13 goes to slot
    // 1 * 3 + 1 = 4.
    for (int n = 0; n < 36; ++n) slots[(n % 12) * 3 + n / 12] = n;
    return slots;
}

// Interleave 0 behaves like 1, and 9 lays sectors out in sequence from 0. With 3 over 5 slots,
// sectors 1 to 5 land on slots 0, 3, 1, 4 and 2, wrapping at the track end.
INSTANTIATE_TEST_SUITE_P(
    Interleaves, FormatTable,
    ::testing::Values(TableCase{2, 4, {1, 3, 2, 4}}, TableCase{1, 4, {1, 2, 3, 4}}, TableCase{0, 4, {1, 2, 3, 4}},
                      TableCase{9, 4, {0, 1, 2, 3}}, TableCase{3, 5, {1, 3, 5, 2, 4}},
                      // 1..8 at every fifth slot; slot 40 wraps to the taken slot 0, so 9
                      // goes to slot 1.
                      TableCase{5, 36, {1,  9,  16, 23, 30, 2,  10, 17, 24, 31, 3,  11, 18, 25, 32, 4,  12, 19,
                                        26, 33, 5,  13, 20, 27, 34, 6,  14, 21, 28, 35, 7,  15, 22, 29, 36, 8}},
                      TableCase{11, 36, interleave_11_of_36()}));

TEST_F(ControllerState, TableForMoreSectorsThanTheSectorSizeHoldsIsWidened) {
    settings.sector_size = 128;  // room for 64 slots
    settings.sectors_per_track = 80;
    settings.interleave = 1;
    make_format_table();
    for (int k = 0; k < 80; ++k) ASSERT_EQ(write_buffer[2 * k + 1], k + 1) << "slot " << k;
    // 80 slots need 160 bytes, so the table outgrows the 128-byte sector size but ends exactly
    // there.
    EXPECT_EQ(write_buffer[160], 0x11);
}

// 1000 sectors would take 2000 bytes; the table stops after 256 slots, and with numbering from 0
// the last one holds 255.
TEST_F(ControllerState, TableNeverGrowsBeyondTheBlockTheBoardReceives) {
    settings.sectors_per_track = 1000;
    settings.interleave = 9;
    make_format_table();
    for (int k = 0; k < 256; ++k) ASSERT_EQ(write_buffer[2 * k + 1], k & 0xFF) << "slot " << k;
    EXPECT_EQ(write_buffer[512], 0x11) << "nothing is written past the 512-byte block";
}

// The table goes wherever current_buffer points. The odd bytes 1 and 3 hold the sectors of slots 0
// and 1, and the untouched write buffer shows that only the target changed.
TEST_F(ControllerState, TableBuiltInTheReadBufferWarnsAndStillBuilds) {
    current_buffer = read_buffer;
    settings.sectors_per_track = 4;
    settings.interleave = 2;
    EXPECT_EQ(printed(make_format_table), "Error - Read Buffer will be destroyed\n");
    EXPECT_EQ(read_buffer[1], 1);
    EXPECT_EQ(read_buffer[3], 3);
    EXPECT_EQ(write_buffer[0], 0x11);
}

struct FlipCase {
    int offset;
    int bits;
    std::vector<std::uint8_t> bytes;  // first bytes of a zero buffer afterwards
};

class FlipBits : public ::testing::TestWithParam<FlipCase> {};

// Offset 0 is the top bit of byte 0. Since the buffer starts at zero, the inverted bits read back
// as ones.
TEST_P(FlipBits, InvertsFromTheMostSignificantBitOn) {
    const FlipCase& c = GetParam();
    std::vector<std::uint8_t> buffer(8, 0);
    flip_bits(buffer.data(), c.offset, c.bits);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
    // No burst here reaches past bit 24, so the last byte must stay zero.
    EXPECT_EQ(buffer[7], 0);
}

// Offset 13 with 12 bits covers bits 13 to 24: the low three of byte 1 (0x07), all of byte 2 and
// the top one of byte 3 (0x80). A zero or negative length, or a negative offset, is expected to
// change nothing.
INSTANTIATE_TEST_SUITE_P(Bursts, FlipBits,
                         ::testing::Values(FlipCase{0, 1, {0x80, 0x00}}, FlipCase{7, 2, {0x01, 0x80}},
                                           FlipCase{0, 11, {0xFF, 0xE0, 0x00}},
                                           FlipCase{13, 12, {0x00, 0x07, 0xFF, 0x80}}, FlipCase{3, 0, {0x00}},
                                           FlipCase{3, -4, {0x00}}, FlipCase{-5, 3, {0x00}}));

}  // namespace
