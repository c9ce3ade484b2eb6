// SPDX-License-Identifier: MIT
// The bounded waits of the ESDI utilities against a scripted status
// register: a board that answers on the last allowed read is still heard,
// one that never answers is given up after the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "esdi/common/esdi.h"
#include "platform/platform.h"
#include "tests/support/fake_board.h"

namespace {

using namespace at;
using test_support::FakeBoard;

// Shows `waiting` on the status port until `answer_after` reads have been
// made, then `answer`; any other port reads 0xFF, as on an empty bus.
FakeBoard scripted_board(std::uint8_t waiting, long answer_after, std::uint8_t answer) {
    FakeBoard board(waiting);
    board.unset_register = 0xFF;
    board.answer_after(answer_after, answer);
    return board;
}

class BoardWait : public ::testing::Test {
protected:
    void TearDown() override { platform::set_port_backend(nullptr); }
};

constexpr long NEVER = esdi::MAX_STATUS_READS + 1;

TEST_F(BoardWait, DataCommandWaitsForDrqWithBusyClear) {
    struct Case {
        std::uint8_t waiting;
        long answer_after;
        std::uint8_t answer;
        bool answered;
    };
    const std::vector<Case> cases = {
        {0x80, 3, 0x58, true},
        {0x80, esdi::MAX_STATUS_READS, 0x58, true},
        {0x80, NEVER, 0x58, false},
        // DRQ while still busy is not yet the data phase.
        {0x88, NEVER, 0x58, false},
        // A board that ended the command with an error never offers data.
        {0x51, NEVER, 0x58, false},
    };
    for (const Case& c : cases) {
        FakeBoard board = scripted_board(c.waiting, c.answer_after, c.answer);
        platform::set_port_backend(&board);
        std::uint8_t status = 0;
        EXPECT_EQ(esdi::issue_data_command(opcode::READ_DRIVE_CONFIG, status), c.answered)
            << "waiting " << int(c.waiting) << " answer after " << c.answer_after;
        EXPECT_EQ(status, c.answered ? c.answer : c.waiting);
        EXPECT_EQ(board.reads_of(port::STATUS_R), std::min(c.answer_after, esdi::MAX_STATUS_READS));
        EXPECT_EQ(board.writes(), (std::vector<std::pair<int, int>>{{port::COMMAND_W, opcode::READ_DRIVE_CONFIG}}));
    }
}

TEST_F(BoardWait, BusyWaitEndsWhenBusyClears) {
    struct Case {
        long answer_after;
        bool answered;
    };
    for (const Case& c : {Case{1, true}, Case{esdi::MAX_STATUS_READS, true}, Case{NEVER, false}}) {
        FakeBoard board = scripted_board(0x80, c.answer_after, 0x50);
        platform::set_port_backend(&board);
        std::uint8_t status = 0;
        EXPECT_EQ(esdi::wait_while_busy(status), c.answered) << "answer after " << c.answer_after;
        EXPECT_EQ(status, c.answered ? 0x50 : 0x80);
        EXPECT_EQ(board.reads_of(port::STATUS_R), std::min(c.answer_after, esdi::MAX_STATUS_READS));
        EXPECT_TRUE(board.writes().empty());
    }
}

}  // namespace
