// SPDX-License-Identifier: MIT
// Damaged machine directories and a machine in use: every program refuses
// with a message naming the problem and leaves every file as it was; a
// board state that cannot be right is started afresh, never trusted.
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/board_state.h"
#include "tests/support/run_program.h"
#include "tests/vex/vex_run.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

// Every file of the machine directory but the lock, with its content.
std::map<std::string, std::string> machine_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "lock")
            files[name] = entry.is_directory() ? "<dir>" : test_support::read_file(entry.path().string());
    }
    return files;
}

struct Program {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // for cv4900-sim, after --machine DIR
    std::string input;
};

// Every program, and the simulator tool's reading and changing commands.
std::vector<Program> all_programs() {
    return {
        {"vex", "vex", {}, "r\nw\n"},
        {"velta", "velta", {}, std::string(9, '\r') + "\r\r"},
        {"cmosedit", "cmosedit", {}, "12\n0\n"},
        {"esdicfg", "esdicfg", {}, "1"},
        {"esdixcmd", "esdixcmd", {}, "1"},
        {"esditest", "esditest", {}, "1"},
        {"sim-info", "cv4900-sim", {"info"}, ""},
        {"sim-sector", "cv4900-sim", {"sector", "0", "0", "1"}, ""},
        {"sim-defects-add",
         "cv4900-sim",
         {"defects", "add", "--cylinder", "0", "--head", "0", "--byte", "100", "--bits", "3"},
         ""},
        {"sim-power-cycle", "cv4900-sim", {"power-cycle"}, ""},
        {"sim-init", "cv4900-sim", {"init"}, ""},
    };
}

ProgramResult run_on(const std::string& machine, const Program& p) {
    test_support::RunOptions options;
    options.input = p.input;
    if (p.program == "cv4900-sim") {
        options.args = {"--machine", machine};
        options.args.insert(options.args.end(), p.args.begin(), p.args.end());
    } else {
        options.args = p.args;
        options.machine = machine;
    }
    return test_support::run_program(p.program, options);
}

struct Damage {
    const char* name;
    const char* named_in_message;  // the message names this
    std::function<void(const std::string& dir)> apply;
};

void overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::string content = test_support::read_file(path);
    content.replace(offset, bytes.size(), bytes);
    test_support::write_file(path, content);
}

void truncate_to(const std::string& path, std::size_t size) {
    test_support::write_file(path, test_support::read_file(path).substr(0, size));
}

// Replaces the first `from` in machine.toml with `to`.
void edit_toml(const std::string& dir, const std::string& from, const std::string& to) {
    std::string t = test_support::read_file(dir + "/machine.toml");
    const std::size_t at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    test_support::write_file(dir + "/machine.toml", t);
}

std::vector<Damage> all_damages() {
    return {
        {"TomlNotToml", "machine.toml",
         [](const std::string& d) { test_support::write_file(d + "/machine.toml", "[drive\ncylinders = \"many\n"); }},
        {"TomlTruncated", "machine.toml", [](const std::string& d) { truncate_to(d + "/machine.toml", 250); }},
        {"TomlGeometryOutOfRange", "cylinders",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             t.replace(t.find("cylinders = 4"), 13, "cylinders = 99999");
             test_support::write_file(d + "/machine.toml", t);
         }},
        {"TomlWrongTypes", "machine.toml",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             t.replace(t.find("heads = 9"), 9, "heads = \"nine\"");
             test_support::write_file(d + "/machine.toml", t);
         }},
        // A float past the 64-bit range where an integer belongs, and an
        // integer that would wrap to a sound value in its field.
        {"TomlHugeFloatForAnInteger", "bytes_per_track",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             t.replace(t.find("bytes_per_track = 20833"), 23, "bytes_per_track = 2e35");
             test_support::write_file(d + "/machine.toml", t);
         }},
        {"TomlIntegerWrappingToASoundOne", "cylinders",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             t.replace(t.find("cylinders = 4"), 13, "cylinders = 4294967300");
             test_support::write_file(d + "/machine.toml", t);
         }},
        {"TomlBinaryBytes", "machine.toml",
         [](const std::string& d) {
             test_support::write_file(d + "/machine.toml", std::string("\0\xff\xfe[drive]\0", 11));
         }},
        // Problems of the description itself are named as such, never
        // blamed on the media image.
        {"TomlEmpty", "machine.toml is empty",
         [](const std::string& d) { test_support::write_file(d + "/machine.toml", ""); }},
        {"TomlADirectory", "machine.toml is not a plain file",
         [](const std::string& d) {
             std::filesystem::remove(d + "/machine.toml");
             std::filesystem::create_directory(d + "/machine.toml");
         }},
        {"TomlDriveNotASection", "'drive' must be a section",
         [](const std::string& d) {
             edit_toml(d, "[drive]", "[unused]");
             edit_toml(d, "defects = []", "defects = []\ndrive = 3");
         }},
        {"TomlCylindersMissing", "drive.cylinders is missing",
         [](const std::string& d) { edit_toml(d, "cylinders = 4", ""); }},
        // Every key known, every value of its type and range.
        {"TomlMisspeltKey", "unknown key drive.cylindres",
         [](const std::string& d) { edit_toml(d, "rpm = 3600", "cylindres = 3600"); }},
        {"TomlUnknownSection", "unknown section or key 'extras'",
         [](const std::string& d) { edit_toml(d, "[board]", "[extras]\nx = 1\n[board]"); }},
        {"TomlProbabilityAWord", "defects[0].probability must be a number",
         [](const std::string& d) {
             edit_toml(d, "defects = []",
                       "defects = [{cylinder = 1, head = 0, byte = 5, bits = 2, probability = 'high'}]");
         }},
        {"TomlDefectUnknownKey", "unknown key defects[0].length",
         [](const std::string& d) {
             edit_toml(d, "defects = []", "defects = [{cylinder = 1, head = 0, byte = 5, bits = 2, length = 2}]");
         }},
        {"TomlTrack0FaultANumber", "faults.track0_fault must be true or false",
         [](const std::string& d) { edit_toml(d, "track0_fault = false", "track0_fault = 1"); }},
        {"TomlWriteFaultHeadsNotAList", "faults.write_fault_heads must be a list",
         [](const std::string& d) { edit_toml(d, "write_fault_heads = []", "write_fault_heads = 3"); }},
        {"TomlWriteFaultHeadOffTheDrive", "faults.write_fault_heads",
         [](const std::string& d) { edit_toml(d, "write_fault_heads = []", "write_fault_heads = [9]"); }},
        {"TomlSeedNegative", "random.seed must be a whole number",
         [](const std::string& d) { edit_toml(d, "seed = 4900", "seed = -5"); }},
        {"TomlSeedTooLarge", "random.seed must be a whole number",
         [](const std::string& d) { edit_toml(d, "seed = 4900", "seed = '18446744073709551616'"); }},
        {"TomlMissing", "no machine", [](const std::string& d) { std::filesystem::remove(d + "/machine.toml"); }},
        {"ImageTruncatedInItsHeader", "media.img", [](const std::string& d) { truncate_to(d + "/media.img", 100); }},
        {"ImageTruncatedInItsTracks", "media.img",
         [](const std::string& d) { truncate_to(d + "/media.img", 4096 + 30000); }},
        {"ImageEmpty", "media.img", [](const std::string& d) { truncate_to(d + "/media.img", 0); }},
        {"ImageWrongMagic", "media.img", [](const std::string& d) { overwrite(d + "/media.img", 0, "XXXXXXXX"); }},
        {"ImageWrongVersion", "media.img",
         [](const std::string& d) { overwrite(d + "/media.img", 8, std::string("\x07\0\0\0", 4)); }},
        {"ImageOtherGeometry", "media.img",
         [](const std::string& d) { overwrite(d + "/media.img", 16, std::string("\x05\0\0\0", 4)); }},
        {"ImageHugeGeometry", "media.img",
         [](const std::string& d) {
             overwrite(d + "/media.img", 16, std::string("\xff\xff\xff\x7f\xff\xff\xff\x7f", 8));
         }},
        {"ImageMissing", "media.img", [](const std::string& d) { std::filesystem::remove(d + "/media.img"); }},
        {"CmosTruncated", "cmos.bin", [](const std::string& d) { truncate_to(d + "/cmos.bin", 10); }},
        {"CmosMissing", "cmos.bin is missing", [](const std::string& d) { std::filesystem::remove(d + "/cmos.bin"); }},
    };
}

struct DamageCase {
    Damage damage;
    Program program;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.damage.name << "/" << c.program.name; }

class DamagedMachine : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMachine, IsRefusedWithItsProblemNamedAndNothingChanged) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"power-cycle"});
    c.damage.apply(machine);
    const auto before = machine_files(machine);

    const ProgramResult r = run_on(machine, c.program);
    EXPECT_NE(r.exit_status, 0) << r.output;
    EXPECT_LT(r.exit_status, 128) << "killed by a signal: " << r.errors;
    // init refuses to replace what is there, whatever its state.
    const std::string named = c.program.name == std::string("sim-init") ? "already exists" : c.damage.named_in_message;
    EXPECT_NE(r.errors.find(named), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("Sanitizer"), std::string::npos) << r.errors;
    EXPECT_TRUE(machine_files(machine) == before) << "the machine directory changed";
}

std::vector<DamageCase> all_cases() {
    std::vector<DamageCase> cases;
    for (const auto& damage : all_damages())
        for (const auto& program : all_programs()) cases.push_back({damage, program});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMachine, ::testing::ValuesIn(all_cases()), [](const auto& info) {
    std::string name = std::string(info.param.damage.name) + "_" + info.param.program.name;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

// A board state whose header is sound but whose command state cannot be
// right (a data phase longer than the sector buffer): the board must start
// afresh rather than move bytes past its buffer into whatever lies beyond.
TEST(DamagedBoardState, ImpossibleTransferIsStartedAfresh) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});  // the board is powered on: board.state exists
    const std::string cmos_before = test_support::read_file(machine + "/cmos.bin");

    std::string state = test_support::read_file(machine + "/board.state");
    ASSERT_EQ(state.size(), sizeof(sim::BoardState));
    state[offsetof(sim::BoardState, phase)] = static_cast<char>(sim::Phase::DataOut);
    state[offsetof(sim::BoardState, transfer)] = static_cast<char>(sim::Transfer::SectorWrite);
    state[offsetof(sim::BoardState, status)] = static_cast<char>(0x58);
    const std::uint16_t position = 0;
    const std::uint16_t length = 0xFFFF;
    std::memcpy(&state[offsetof(sim::BoardState, data_pos)], &position, 2);
    std::memcpy(&state[offsetof(sim::BoardState, data_len)], &length, 2);
    test_support::write_file(machine + "/board.state", state);

    std::string commands;
    for (int i = 0; i < 3000; ++i) commands += "ob:77\n";
    commands += "sr\n";
    test_support::RunOptions options;
    options.input = commands;
    options.machine = machine;
    const ProgramResult r = test_support::run_program("vex", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("Status:50"), std::string::npos);
    EXPECT_EQ(test_support::read_file(machine + "/cmos.bin"), cmos_before);
    const auto info = nlohmann::json::parse(test_support::sim_tool(machine, {"--json", "info"}));
    EXPECT_EQ(info["cylinders"], 4);
}

// A saved state whose drive finishes its last operation years after the
// board clock: every command would wait for it. The board starts afresh
// and the next read is served at once.
TEST(DamagedBoardState, DriveBusyForYearsIsStartedAfresh) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    std::string state = test_support::read_file(machine + "/board.state");
    ASSERT_EQ(state.size(), sizeof(sim::BoardState));
    std::uint64_t clock_ns = 0;
    std::memcpy(&clock_ns, &state[offsetof(sim::BoardState, clock_ns)], 8);
    const std::uint64_t ten_years_ns = clock_ns + 10ULL * 365 * 24 * 3600 * 1000000000ULL;
    std::memcpy(&state[offsetof(sim::BoardState, drives) + offsetof(sim::DriveState, media_time_ns)], &ten_years_ns, 8);
    test_support::write_file(machine + "/board.state", state);

    test_support::RunOptions options;
    options.input = "r\n";
    options.machine = machine;
    const ProgramResult r = test_support::run_program("vex", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("512 Data Bytes Read"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
}

// While one program holds the machine every other is refused at once,
// naming the holder, and touches nothing; a report that only reads shows
// what is there and says whose the machine is. Once it ends they all run.
TEST(LockedMachine, EveryOtherProgramIsRefusedAndNothingChanges) {
    vex_test::VexRun run;
    test_support::sim_tool(run.machine(), {"info"});
    test_support::write_file(run.dir.file("hold.cmd"), "c:1\n");
    vex_test::InteractiveVex holder(run, "hold.cmd");
    ASSERT_TRUE(holder.wait_for("Interactive Mode", 1));
    const auto before = machine_files(run.machine());

    for (const Program& p : all_programs()) {
        SCOPED_TRACE(p.name);
        const ProgramResult r = run_on(run.machine(), p);
        const bool reads_only = std::string(p.name) == "sim-info" || std::string(p.name) == "sim-sector";
        if (reads_only) {
            EXPECT_EQ(r.exit_status, 0) << r.errors;
            EXPECT_NE(r.errors.find("the figures may move"), std::string::npos) << r.errors;
        } else {
            EXPECT_NE(r.exit_status, 0);
        }
        EXPECT_NE(r.errors.find("in use by vex (pid"), std::string::npos) << r.errors;
    }
    EXPECT_TRUE(machine_files(run.machine()) == before) << "a refused program changed the machine";
}

}  // namespace
