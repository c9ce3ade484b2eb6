// The bounded waits of the ESDI utilities against a scripted status
// register: a board that answers on the last allowed read is still heard,
// one that never answers is given up after the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "esdi/common/esdi.h"
#include "platform/platform.h"

namespace {

using namespace at;

// Shows `waiting` on the status port until `answer_after` reads have been
// made, then `answer`; records the writes.
class ScriptedBoard final : public platform::PortBackend {
public:
    ScriptedBoard(std::uint8_t waiting, long answer_after, std::uint8_t answer)
        : waiting_(waiting), answer_after_(answer_after), answer_(answer) {}

    std::uint8_t in(platform::io_port_t port) override {
        if (port != port::STATUS_R) return 0xFF;
        ++status_reads;
        return status_reads >= answer_after_ ? answer_ : waiting_;
    }
    void out(platform::io_port_t port, std::uint8_t value) override { writes.push_back({port, value}); }
    void in_words(platform::io_port_t, std::uint16_t*, std::size_t) override {}
    void out_words(platform::io_port_t, const std::uint16_t*, std::size_t) override {}

    long status_reads = 0;
    std::vector<std::pair<platform::io_port_t, std::uint8_t>> writes;

private:
    std::uint8_t waiting_;
    long answer_after_;
    std::uint8_t answer_;
};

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
        ScriptedBoard board(c.waiting, c.answer_after, c.answer);
        platform::set_port_backend(&board);
        std::uint8_t status = 0;
        EXPECT_EQ(esdi::issue_data_command(opcode::READ_DRIVE_CONFIG, status), c.answered)
            << "waiting " << int(c.waiting) << " answer after " << c.answer_after;
        EXPECT_EQ(status, c.answered ? c.answer : c.waiting);
        EXPECT_EQ(board.status_reads, std::min(c.answer_after, esdi::MAX_STATUS_READS));
        ASSERT_EQ(board.writes.size(), 1u);
        EXPECT_EQ(board.writes[0], std::make_pair(port::COMMAND_W, opcode::READ_DRIVE_CONFIG));
    }
}

TEST_F(BoardWait, BusyWaitEndsWhenBusyClears) {
    struct Case {
        long answer_after;
        bool answered;
    };
    for (const Case& c : {Case{1, true}, Case{esdi::MAX_STATUS_READS, true}, Case{NEVER, false}}) {
        ScriptedBoard board(0x80, c.answer_after, 0x50);
        platform::set_port_backend(&board);
        std::uint8_t status = 0;
        EXPECT_EQ(esdi::wait_while_busy(status), c.answered) << "answer after " << c.answer_after;
        EXPECT_EQ(status, c.answered ? 0x50 : 0x80);
        EXPECT_EQ(board.status_reads, std::min(c.answer_after, esdi::MAX_STATUS_READS));
        EXPECT_TRUE(board.writes.empty());
    }
}

}  // namespace
