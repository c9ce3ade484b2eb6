// The order of port accesses velta makes, checked on a recording board.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "velta/velta.h"

namespace velta {
namespace {

// Records each access. Status reads answer `status`: ready and seek
// complete, DRQ while a write wants blocks, error once a format is refused.
class RecordingBoard final : public platform::PortBackend {
public:
    std::uint8_t status = 0x50;
    std::vector<std::string> log;
    int words_out = 0;
    int sector_count = 0;
    int blocks_wanted = 0;

    std::uint8_t in(platform::io_port_t port) override {
        log.push_back("in " + hex(port));
        return port == 0x1F7 ? status : 0x00;
    }
    void out(platform::io_port_t port, std::uint8_t value) override {
        log.push_back(hex(port) + "=" + hex(value));
        if (port == 0x1F2) sector_count = value;
        if (port == 0x1F7 && value == 0x50) status = 0x51;
        if (port == 0x1F7 && value == 0x30) {
            blocks_wanted = sector_count;
            status = 0x58;
        }
    }
    void in_words(platform::io_port_t, std::uint16_t*, std::size_t) override {}
    void out_words(platform::io_port_t, const std::uint16_t*, std::size_t count) override {
        words_out += static_cast<int>(count);
        if (blocks_wanted > 0 && --blocks_wanted == 0) status = 0x50;
    }

    static std::string hex(int value) {
        char text[8];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }
};

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        drive_spec = DriveSpec{};
        drive_spec.alt_sector = 1;
        convert_to_working_form(drive_spec);
        transfer = TransferState{};
        platform::set_port_backend(&board);
    }
    void TearDown() override { platform::set_port_backend(nullptr); }

    // The writes only, with the number of status reads between them.
    std::vector<std::string> writes_with_waits() const {
        std::vector<std::string> result;
        int reads = 0;
        for (const std::string& entry : board.log) {
            if (entry == "in 1f7") {
                ++reads;
                continue;
            }
            if (reads > 0) result.push_back("reads:" + std::to_string(reads));
            reads = 0;
            result.push_back(entry);
        }
        if (reads > 0) result.push_back("reads:" + std::to_string(reads));
        return result;
    }

    RecordingBoard board;
};

TEST_F(ControllerTest, InitialisationResetsSetsParametersAndRecalibratesTwice) {
    init_controller();
    const std::vector<std::string> task = {"1f1=4d", "1f2=1", "1f3=1", "1f4=0", "1f5=0", "1f6=a0"};
    std::vector<std::string> expected = {"3f6=f", "3f6=b", "reads:2"};
    expected.insert(expected.end(), task.begin(), task.end());
    // The spare is included in the drive's sector count; SDH has bits 5 to 7 clear.
    expected.insert(expected.end(), {"1f2=11", "1f6=3", "1f7=91", "reads:2"});
    for (int i = 0; i < 2; ++i) {
        expected.insert(expected.end(), task.begin(), task.end());
        expected.insert(expected.end(), {"1f7=10", "reads:2"});
    }
    // The last status read is the error check.
    expected.back() = "reads:3";
    EXPECT_EQ(writes_with_waits(), expected);
}

TEST_F(ControllerTest, VerifyCountsDataSectorsOnly) {
    error_list = ErrorList{};
    verify_cylinder();
    // 17 sectors with the spare: 16 per verify, three verifies per head.
    int verifies = 0;
    std::string count;
    for (const std::string& entry : board.log) {
        if (entry.rfind("1f2=", 0) == 0) count = entry;
        if (entry == "1f7=41") {
            ++verifies;
            EXPECT_EQ(count, "1f2=10");
        }
    }
    EXPECT_EQ(verifies, 3 * 4);
}

TEST_F(ControllerTest, RefusedFormatSendsNoTableAndDoesNotHang) {
    build_format_table(GOOD_SECTOR, 0, buffers.format_tables[0]);
    transfer.sector_count = drive_spec.sectors;
    format_cylinder(0, 0);
    EXPECT_EQ(board.words_out, 0);
}

TEST_F(ControllerTest, WriteSendsOneBlockPerSector) {
    error_list = ErrorList{};
    write_cylinder();
    // 16 data sectors on each of the 4 heads.
    EXPECT_EQ(board.words_out, 4 * 16 * 256);
}

// A board that never drops busy: the wait gives up and the program ends
// instead of hanging.
class StuckBoard final : public platform::PortBackend {
public:
    std::uint8_t in(platform::io_port_t) override { return 0xD0; }
    void out(platform::io_port_t, std::uint8_t) override {}
    void in_words(platform::io_port_t, std::uint16_t*, std::size_t) override {}
    void out_words(platform::io_port_t, const std::uint16_t*, std::size_t) override {}
};

TEST(ControllerWaits, BoardThatNeverAnswersEndsTheProgram) {
    StuckBoard board;
    platform::set_port_backend(&board);
    EXPECT_EXIT(
        {
            // The message asks for a key; with no input left the program ends.
            if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(2);
            wait_not_busy();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 2; }, "");
    platform::set_port_backend(nullptr);
}

}  // namespace
}  // namespace velta
