// SPDX-License-Identifier: MIT
// The controller layer seen from the ports: the order and values of the
// task-file writes and the command byte, the reset sequence, what happens
// on a board that never stops being busy, and which task-file registers
// the engine reads, in which order, to locate an error or a corrected
// sector.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_board.h"
#include "tests/vex/engine_fixture.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

using namespace at;
using test_support::FakeBoard;

// A board that answers every status read with one fixed value, every
// error-register read with another, and records what is written to it.
FakeBoard recording_board(std::uint8_t status, std::uint8_t error = 0) {
    FakeBoard board(status);
    board.registers[port::ERROR_R] = error;
    return board;
}

class EnginePorts : public vex_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        settings.logging_mode = 4;
    }
};

using Writes = std::vector<std::pair<int, int>>;

struct TaskFileCase {
    const char* label;
    void (*prepare)();
    Writes expected;
    std::size_t words_out;
};

class TaskFile : public EnginePorts, public ::testing::WithParamInterface<TaskFileCase> {};

// Ready and seek complete with DRQ: every wait of the engine ends at once.
constexpr std::uint8_t READY_WITH_DRQ = status::READY | status::SEEK_COMPLETE | status::DRQ;

TEST_P(TaskFile, IsLoadedInOrderBeforeTheCommandByte) {
    FakeBoard board = recording_board(READY_WITH_DRQ);
    platform::set_port_backend(&board);
    settings.drive = 1;
    settings.head = 5;
    settings.cylinder = 0x123;
    settings.sector = 0x47;  // only the low six bits reach the register
    settings.block_count = 3;
    GetParam().prepare();
    run_command("command");
    EXPECT_EQ(board.writes(), GetParam().expected);
    EXPECT_EQ(board.words_out, GetParam().words_out);
}

// SDH 0xA0 + drive 1 x 16 + head 5; cylinder 0x123; sector 7; 3 blocks;
// precompensation 255 / 4.
const Writes ADDRESS = {{0x1F6, 0xB5}, {0x1F4, 0x23}, {0x1F5, 0x01}, {0x1F3, 0x07}, {0x1F2, 3}, {0x1F1, 63}};

Writes with(const Writes& head, const Writes& tail) {
    Writes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Opcodes, TaskFile,
    ::testing::Values(
        TaskFileCase{"SeekCarriesTheStepRate",
                     [] {
                         settings.opcode = opcode::SEEK;
                         settings.step_rate = 5;
                     },
                     with(ADDRESS, {{0x1F7, 0x75}}), 0},
        TaskFileCase{"RecalibrateCarriesTheStepRate",
                     [] {
                         settings.opcode = opcode::RECALIBRATE;
                         settings.step_rate = 15;
                     },
                     with(ADDRESS, {{0x1F7, 0x1F}}), 0},
        TaskFileCase{"VerifyWithRetriesOff", [] { settings.opcode = opcode::READ_VERIFY; },
                     with(ADDRESS, {{0x1F7, 0x41}}), 0},
        TaskFileCase{"VerifyWithRetriesOn",
                     [] {
                         settings.opcode = opcode::READ_VERIFY;
                         settings.retries_disabled = 0;
                     },
                     with(ADDRESS, {{0x1F7, 0x40}}), 0},
        TaskFileCase{"WriteWithRetriesOff", [] { settings.opcode = opcode::WRITE; }, with(ADDRESS, {{0x1F7, 0x31}}),
                     3 * 256},
        TaskFileCase{"DiagnosticTakesNoBits",
                     [] {
                         settings.opcode = opcode::DIAGNOSTIC;
                         settings.step_rate = 5;
                     },
                     with(ADDRESS, {{0x1F7, 0x90}}), 0},
        TaskFileCase{
            "DriveParametersNameTheLastHeadAndTheTrackLength",
            [] {
                settings.opcode = opcode::INITIALIZE_DRIVE;
                settings.heads = 9;
                settings.sectors_per_track = 34;
            },
            {{0x1F6, 0x18}, {0x1F4, 0x23}, {0x1F5, 0x01}, {0x1F3, 0x07}, {0x1F2, 34}, {0x1F1, 63}, {0x1F7, 0x91}},
            0},
        TaskFileCase{"FormatSendsTheTrackLengthGapAndOneTable",
                     [] {
                         settings.opcode = opcode::FORMAT_TRACK;
                         settings.sectors_per_track = 34;
                         settings.gap_size = 29;
                     },
                     {{0x1F6, 0xB5},
                      {0x1F4, 0x23},
                      {0x1F5, 0x01},
                      {0x1F3, 0x07},
                      {0x1F2, 34},
                      {0x1F1, 63},
                      {0x1F2, 34},
                      {0x1F3, 29},
                      {0x1F7, 0x50}},
                     256},
        TaskFileCase{
            "NegativePrecompensationShiftsWithItsSign",
            [] {
                settings.opcode = opcode::SEEK;
                settings.precomp_cylinder = -4;
            },
            {{0x1F6, 0xB5}, {0x1F4, 0x23}, {0x1F5, 0x01}, {0x1F3, 0x07}, {0x1F2, 3}, {0x1F1, 0xFF}, {0x1F7, 0x70}},
            0}),
    [](const ::testing::TestParamInfo<TaskFileCase>& info) { return std::string(info.param.label); });

TEST_F(EnginePorts, ABoardThatStaysBusyIsGivenUpOnAndReported) {
    FakeBoard board = recording_board(status::BUSY);
    platform::set_port_backend(&board);
    settings.logging_mode = 1;
    settings.opcode = opcode::READ;
    ::testing::internal::CaptureStdout();
    const std::int16_t result = run_command("read");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "read\n0 Data Bytes Read\nread ERROR - Controller Timeout\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run_counters.error_count, 1);
    EXPECT_LT(board.reads_of(port::STATUS_R), 20'000'100L) << "one bounded wait, not one per phase";
}

// Some AT controllers end a command they reject without raising DRQ; the
// read then ends with the board's own error, not with a wait that gives up.
TEST_F(EnginePorts, ACommandRejectedWithoutDataIsReportedAsTheBoardsError) {
    FakeBoard board = recording_board(status::READY | status::SEEK_COMPLETE | status::ERROR, error_bit::ABORTED);
    platform::set_port_backend(&board);
    settings.opcode = opcode::READ_LONG;
    ::testing::internal::CaptureStdout();
    const std::int16_t result = run_command("rl");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "rl ERROR at C:  0 S: 0 H:0 - Aborted-Command \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run_counters.error_count, 1);
    EXPECT_EQ(ErrorKindTable[AbortedCommand].count, 1);
    EXPECT_EQ(board.words_out, 0u);
    EXPECT_LT(board.reads_of(port::STATUS_R), 100L) << "no wait for a DRQ that never comes";
}

struct ResetCase {
    std::uint8_t status;
    std::uint8_t error;
    const char* printed;
    long status_reads;
    int error_reads;
};

class Reset : public EnginePorts, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Reset, PulsesTheResetBitAndReportsTheCompletionCode) {
    const ResetCase& c = GetParam();
    FakeBoard board = recording_board(c.status, c.error);
    platform::set_port_backend(&board);
    ::testing::internal::CaptureStdout();
    reset_controller();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(board.writes(), (Writes{{0x3F6, 0x0F}, {0x3F6, 0x0B}}));
    EXPECT_EQ(board.reads_of(port::STATUS_R), c.status_reads);
    EXPECT_EQ(board.reads_of(port::ERROR_R), c.error_reads);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Reset,
                         ::testing::Values(ResetCase{0x50, 0x01, "Controller Reset Correctly\n", 1, 1},
                                           ResetCase{0x50, 0x82, "Controller Completion Code 82\n", 1, 2},
                                           ResetCase{0x80, 0x01, "Controller Reset Timeout\n", 54999, 0}));

// A board with a fixed status and error register and a task file that
// names cylinder 0x0203, sector 5, head 4.
FakeBoard locating_board(std::uint8_t status) {
    FakeBoard board(status);
    board.registers = {{port::ERROR_R, error_bit::ID_NOT_FOUND},
                       {port::SECTOR_NUMBER, 5},
                       {port::CYLINDER_LOW, 0x03},
                       {port::CYLINDER_HIGH, 0x02},
                       {port::SDH, 0xA4}};
    return board;
}

class EngineRegisterReads : public vex_test::EngineFixture {};

constexpr std::uint8_t SETTLED = status::READY | status::SEEK_COMPLETE;

// A failed command: the sector register for the last error, the error
// register, then the location from sector number through cylinder low and
// high to the drive and head register.
TEST_F(EngineRegisterReads, AFailedCommandIsLocatedInTaskFileOrder) {
    FakeBoard board = locating_board(SETTLED | status::ERROR);
    platform::set_port_backend(&board);
    settings.opcode = opcode::SEEK;
    ::testing::internal::CaptureStdout();
    run_command("seek");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "seek\nseek ERROR at C:515 S: 5 H:4 - ID-Not-Found \n");
    EXPECT_EQ(board.register_reads(), (std::vector<int>{0x1F3, 0x1F1, 0x1F3, 0x1F4, 0x1F5, 0x1F6}));
}

// A corrected read: sector number, cylinder low and high, then the drive
// and head register, once for the command; the status phase that follows
// reads nothing more, the status showing no error.
TEST_F(EngineRegisterReads, ACorrectedReadIsLocatedInTaskFileOrder) {
    FakeBoard board = locating_board(SETTLED | status::DRQ | status::CORRECTED);
    platform::set_port_backend(&board);
    settings.opcode = opcode::READ;
    settings.sret = 0;
    ::testing::internal::CaptureStdout();
    run_command("read");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "read\nCorrected Data ERROR at C:515 S: 5 H:4\n512 Data Bytes Read\n");
    EXPECT_EQ(board.register_reads(), (std::vector<int>{0x1F3, 0x1F4, 0x1F5, 0x1F6}));
}

}  // namespace
