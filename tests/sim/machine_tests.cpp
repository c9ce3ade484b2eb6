// SPDX-License-Identifier: MIT
// The machine as a whole: CMOS behind ports 0x70/0x71, the lock, the
// machine directory and a damaged description.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

// Drives a simulated machine through its ports, its host commands and the command-line tool, then
// checks what is left in its directory. SetUp gives the fixture a new directory with a small
// defect-free drive, which tests open, alter on disk and open again. An open machine holds its
// directory against a second user, so a test closes it, mostly by ending an inner block, before it
// edits files or opens it again. Damage is made by patching bytes of the closed machine's files,
// and the next open has to cope with them.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { sim_test::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"}); }

    // The write to 0x70 selects the register that the read of 0x71 returns, so the order is fixed.
    // The address goes out as given, bit 7 included, which lets tests reach one register under two
    // addresses.
    std::uint8_t cmos_read(sim::Machine& m, std::uint8_t address) {
        m.out(0x70, address);
        return m.in(0x71);
    }

    test_support::TempDir dir;
};

TEST_F(MachineTest, NewCmosHoldsAValidConfigurationWithItsChecksum) {
    auto m = sim_test::open_machine(dir.path());
    int sum = 0;
    // The sum is kept in an int because 30 bytes can reach 7650, well past one byte. A sum of
    // 0x0123 would be stored as 0x01 in 0x2E and 0x23 in 0x2F, high byte first.
    for (int r = 0x10; r <= 0x2D; ++r) sum += cmos_read(*m, static_cast<std::uint8_t>(0x80 | r));
    EXPECT_EQ(cmos_read(*m, 0x2E), sum >> 8);
    EXPECT_EQ(cmos_read(*m, 0x2F), sum & 0xFF);
    EXPECT_NE(cmos_read(*m, 0x90), 0);  // a diskette drive
    // Low byte first here, unlike the checksum: 640 is 0x0280, so 0x15 holds 0x80 and 0x16 holds
    // 0x02. Each call selects its own register, so the order in which the two run does not matter.
    EXPECT_EQ(cmos_read(*m, 0x95) | (cmos_read(*m, 0x96) << 8), 640);
}

TEST_F(MachineTest, CmosBytesPersistAndBitSevenOfTheAddressIsNotPartOfTheRegister) {
    {
        auto m = sim_test::open_machine(dir.path());
        // Written as 0x92 and read back as 0x12: both must name the same register.
        m->out(0x70, 0x92);
        m->out(0x71, 0x2F);
        EXPECT_EQ(cmos_read(*m, 0x12), 0x2F);
    }
    auto cmos = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"cmos", "--json"}));
    ASSERT_EQ(cmos["bytes"].size(), 128u);
    EXPECT_EQ(cmos["bytes"][0x12], 0x2F);
    auto m = sim_test::open_machine(dir.path());
    EXPECT_EQ(cmos_read(*m, 0x92), 0x2F);
}

TEST_F(MachineTest, TimeRegistersReadTheHostClockInBcd) {
    auto m = sim_test::open_machine(dir.path());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::uint8_t year = cmos_read(*m, 0x89);
    // tm_year counts from 1900, so 2025 gives 125, then 25, and the register must read 0x25.
    EXPECT_EQ(year, ((local.tm_year % 100) / 10) << 4 | (local.tm_year % 10));
    const std::uint8_t seconds = cmos_read(*m, 0x80);
    // Only the digit ranges are checked, since the seconds can move on between two looks at the
    // clock.
    EXPECT_LT(seconds >> 4, 6);
    EXPECT_LT(seconds & 0x0F, 10);
}

TEST_F(MachineTest, ASecondUserIsRefusedWithTheHoldersNameAndPid) {
    auto m = sim_test::open_machine(dir.path());
    std::string error;
    // The holder is this same process, so the lock must also refuse a second open from within it.
    EXPECT_EQ(sim::Machine::open(dir.path(), "vex", sim::Machine::WhenMissing::Fail, error), nullptr);
    EXPECT_NE(error.find("sim_tests (pid " + std::to_string(getpid()) + ")"), std::string::npos) << error;

    // A command that changes the machine is refused; a report that only
    // reads shows it, and says whose it is.
    test_support::RunOptions options;
    options.args = {"--machine", dir.path(), "power-cycle"};
    options.input_is_null = true;
    auto r = test_support::run_program("cv4900-sim", options);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.errors.find("in use by sim_tests (pid"), std::string::npos) << r.errors;
    options.args = {"--machine", dir.path(), "info"};
    r = test_support::run_program("cv4900-sim", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.errors.find("in use by sim_tests (pid"), std::string::npos) << r.errors;
}

TEST_F(MachineTest, OpenMachineCreatesTheDefaultMachineOnFirstUse) {
    test_support::TempDir state;
    // CV4900_MACHINE would name a machine explicitly, so it has to be gone for the default under
    // XDG_STATE_HOME to be chosen.
    unsetenv("CV4900_MACHINE");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    std::string error;
    {
        auto backend = sim::open_machine("vex", error);
        ASSERT_TRUE(backend) << error;
        backend->out(0x1F7, 0x90);
    }
    EXPECT_TRUE(std::filesystem::exists(state.path() + "/cv4900/default/machine.toml"));
    auto info = nlohmann::json::parse(test_support::sim_tool(state.path() + "/cv4900/default", {"info", "--json"}));
    EXPECT_EQ(info["cylinders"], 969);
    EXPECT_EQ(info["heads"], 9);
    EXPECT_GT(info["defects"].get<int>(), 0);
    // The environment belongs to the whole process and would otherwise reach the tests that run
    // later.
    unsetenv("XDG_STATE_HOME");
}

TEST_F(MachineTest, AMissingOrDamagedMachineIsReportedAndLeftAlone) {
    // A machine named explicitly is not created when missing, unlike the default one.
    setenv("CV4900_MACHINE", (dir.path() + "/nothing").c_str(), 1);
    std::string error;
    EXPECT_EQ(sim::open_machine("vex", error), nullptr);
    EXPECT_NE(error.find("no machine"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nothing"));

    // The string is never closed, so the file is not valid TOML.
    const std::string damaged = "[drive]\ncylinders = \"many\n";
    test_support::write_file(dir.file("machine.toml"), damaged);
    setenv("CV4900_MACHINE", dir.path().c_str(), 1);
    EXPECT_EQ(sim::open_machine("vex", error), nullptr);
    EXPECT_NE(error.find("machine.toml"), std::string::npos) << error;
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), damaged);
    unsetenv("CV4900_MACHINE");
}

TEST_F(MachineTest, ADamagedTrackRecordReadsAsATrackWithoutSlotsUntilFormatted) {
    {
        auto m = sim_test::open_machine(dir.path());
        sim_test::Host host(*m);
        ASSERT_EQ(host.write(0x30, 1, 0, 2, 1, std::vector<std::uint8_t>(512, 0x11)).status, 0x50);
    }
    // Track 1 (cylinder 1, head 0): an impossible slot count.
    const std::size_t record = 4096 + sizeof(sim::TrackRecord);
    std::string image = test_support::read_file(dir.file("media.img"));
    image[record + 1] = static_cast<char>(200);
    test_support::write_file(dir.file("media.img"), image);

    auto m = sim_test::open_machine(dir.path());
    sim_test::Host host(*m);
    std::vector<std::uint8_t> back;
    EXPECT_EQ(host.read(0x21, 1, 0, 2, 1, back).error, 0x10);
    // Formatting gives the track two slots, sectors 1 and 2, so the same read of sector 2 now
    // succeeds.
    EXPECT_EQ(host.format(1, 0, {{0, 1}, {0, 2}}).status, 0x50);
    EXPECT_EQ(host.read(0x21, 1, 0, 2, 1, back).status, 0x50);
}

TEST_F(MachineTest, ABoardStateThatWouldStayBusyForEverIsStartedAfresh) {
    { sim_test::open_machine(dir.path()); }
    std::string state = test_support::read_file(dir.file("board.state"));
    // The offsets below are only meaningful if the file is exactly one BoardState.
    ASSERT_EQ(state.size(), sizeof(sim::BoardState));
    state[offsetof(sim::BoardState, phase)] = static_cast<char>(sim::Phase::Busy);
    state[offsetof(sim::BoardState, next_step)] = static_cast<char>(sim::Step::End);
    state[offsetof(sim::BoardState, status)] = static_cast<char>(0x80);
    // About 584 years in nanoseconds, an instant the board clock will not reach.
    const std::uint64_t never = UINT64_MAX - 1;
    std::memcpy(&state[offsetof(sim::BoardState, busy_until_ns)], &never, sizeof never);
    test_support::write_file(dir.file("board.state"), state);

    auto m = sim_test::open_machine(dir.path());
    EXPECT_EQ(m->in(0x1F7), 0x50);
}

// A program killed between two stores of a phase change leaves states like
// these; the next program finds the command given up as aborted, the board
// clock and counts kept, and the board ready for the next command.
TEST_F(MachineTest, ACommandKilledBetweenTwoPhasesIsGivenUpAsAborted) {
    struct Torn {
        const char* what;
        sim::Phase phase;
        sim::Transfer transfer;
        std::uint8_t status;
        std::uint16_t data_pos;
    };
    // Each row contradicts itself. In the second, status 0x58 has DRQ (0x08) set, yet data_pos 512
    // equals data_len, so no byte is left to move.
    const Torn cases[] = {
        {"busy shown in a data phase whose block has all moved", sim::Phase::DataIn, sim::Transfer::SectorRead, 0x80,
         512},
        {"a data phase whose block has all moved", sim::Phase::DataIn, sim::Transfer::SectorRead, 0x58, 512},
        {"a data phase without DRQ", sim::Phase::DataOut, sim::Transfer::SectorWrite, 0x50, 0},
        {"a busy phase that shows DRQ", sim::Phase::Busy, sim::Transfer::None, 0x58, 0},
        {"an idle board that shows busy", sim::Phase::Idle, sim::Transfer::None, 0x80, 0},
    };
    // The directory is shared by the rounds, so each one starts from the state the round before
    // left behind.
    for (const Torn& torn : cases) {
        SCOPED_TRACE(torn.what);
        { sim_test::open_machine(dir.path()); }
        std::string state = test_support::read_file(dir.file("board.state"));
        ASSERT_EQ(state.size(), sizeof(sim::BoardState));
        sim::BoardState s;
        std::memcpy(&s, state.data(), sizeof s);
        s.phase = torn.phase;
        s.transfer = torn.transfer;
        s.next_step = sim::Step::BlockIn;
        s.status = torn.status;
        s.command = 0x21;
        s.data_pos = torn.data_pos;
        s.data_len = 512;
        // One second is added so that a clock started anew would fall short of the saved value in
        // the last check.
        s.clock_ns += 1000000000;
        const std::uint64_t clock = s.clock_ns;
        std::memcpy(state.data(), &s, sizeof s);
        test_support::write_file(dir.file("board.state"), state);

        auto m = sim_test::open_machine(dir.path());
        sim_test::Host host(*m);
        // 0x51 is the ready status 0x50 with the error bit, and 0x04 in the error register means
        // aborted. Both are read before the next command replaces them.
        EXPECT_EQ(host.status(), 0x51);
        EXPECT_EQ(host.reg(0x1F1), 0x04);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(host.read(0x20, 1, 0, 1, 1, data).status, 0x50);
        // This destroys the machine, it does not reset the board. The host refers to it and must
        // not be used afterwards.
        m.reset();
        std::memcpy(&s, test_support::read_file(dir.file("board.state")).data(), sizeof s);
        EXPECT_GT(s.clock_ns, clock) << "the board kept running, not powered on afresh";
    }
}

TEST_F(MachineTest, AKilledProgramLosesNothingItsCommandsFinished) {
    // The child opens the machine after the fork, so the parent never holds it. The exit status is
    // the child's only report: 2 if the open failed.
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        auto m = sim::Machine::open(dir.path(), "child", sim::Machine::WhenMissing::Fail, error);
        if (!m) _exit(2);
        sim_test::Host host(*m);
        std::vector<std::uint8_t> data(512, 0xA5);
        host.write(0x30, 1, 0, 3, 1, data);
        m->out(0x1F7, 0xE8);  // leave a command half done
        _exit(0);             // no destructors: as if killed
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto sector = nlohmann::json::parse(test_support::sim_tool(dir.path(), {"sector", "1", "0", "3", "--json"}));
    // The tool prints the data as hex, so four characters are the first two bytes, 0xA5 each.
    EXPECT_EQ(sector["data"].get<std::string>().substr(0, 4), "a5a5");
}

TEST_F(MachineTest, TheDefectListHasABound) {
    sim::MachineConfig config;
    // Identical default defects are accepted, so only their number counts: 65536 pass with an
    // empty message, and one more is refused.
    config.drives[0].defects.assign(sim::MAX_DEFECTS, sim::Defect{});
    EXPECT_EQ(sim::validate_machine_config(config), "");
    config.drives[0].defects.push_back(sim::Defect{});
    EXPECT_EQ(sim::validate_machine_config(config),
              "the defect list holds more than 65536 defects, the most a machine may have");
}

}  // namespace
