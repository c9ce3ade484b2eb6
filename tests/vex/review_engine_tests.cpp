// The command engine's register reads after a command, seen from the
// ports: which task-file registers it reads to locate an error or a
// corrected sector, and in which order.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "tests/vex/engine_fixture.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

using namespace at;

// A board with a fixed status and error register, a task file that names
// cylinder 0x0203, sector 5, head 4, and a record of every register read
// other than the status register.
class LocatingBoard : public platform::PortBackend {
public:
    explicit LocatingBoard(std::uint8_t status) : status_(status) {}
    std::uint8_t in(platform::io_port_t port) override {
        if (port == port::STATUS_R) return status_;
        reads.push_back(port);
        switch (port) {
            case port::ERROR_R: return error_bit::ID_NOT_FOUND;
            case port::SECTOR_NUMBER: return 5;
            case port::CYLINDER_LOW: return 0x03;
            case port::CYLINDER_HIGH: return 0x02;
            case port::SDH: return 0xA4;
            default: return 0;
        }
    }
    void out(platform::io_port_t, std::uint8_t) override {}
    void in_words(platform::io_port_t, std::uint16_t* dst, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) dst[i] = 0;
    }
    void out_words(platform::io_port_t, const std::uint16_t*, std::size_t) override {}

    std::vector<int> reads;

private:
    std::uint8_t status_;
};

class EngineRegisterReads : public vex_test::EngineFixture {};

constexpr std::uint8_t SETTLED = status::READY | status::SEEK_COMPLETE;

// A failed command: the sector register for the last error, the error
// register, then the location from sector number through cylinder low and
// high to the drive and head register.
TEST_F(EngineRegisterReads, AFailedCommandIsLocatedInTaskFileOrder) {
    LocatingBoard board(SETTLED | status::ERROR);
    platform::set_port_backend(&board);
    settings.opcode = opcode::SEEK;
    ::testing::internal::CaptureStdout();
    run_command("seek");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "seek\nseek ERROR at C:515 S: 5 H:4 - ID-Not-Found \n");
    EXPECT_EQ(board.reads, (std::vector<int>{0x1F3, 0x1F1, 0x1F3, 0x1F4, 0x1F5, 0x1F6}));
}

// A corrected read: sector number, cylinder low and high, then the drive
// and head register, once for the command; the status phase that follows
// reads nothing more, the status showing no error.
TEST_F(EngineRegisterReads, ACorrectedReadIsLocatedInTaskFileOrder) {
    LocatingBoard board(SETTLED | status::DRQ | status::CORRECTED);
    platform::set_port_backend(&board);
    settings.opcode = opcode::READ;
    settings.sret = 0;
    ::testing::internal::CaptureStdout();
    run_command("read");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "read\nCorrected Data ERROR at C:515 S: 5 H:4\n512 Data Bytes Read\n");
    EXPECT_EQ(board.reads, (std::vector<int>{0x1F3, 0x1F4, 0x1F5, 0x1F6}));
}

}  // namespace
