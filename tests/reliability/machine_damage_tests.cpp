// SPDX-License-Identifier: MIT
// Damaged machine directories and a machine in use: a damaged machine is
// refused with a message naming the problem and every file left as it
// was, and each program passes the refusal on the same way; a board state
// that cannot be right is started afresh, never trusted.
//
// Every program but init opens a machine through Machine::open, so each
// damage is tried against it here in this process, and each program is
// run on one damage to show that it says what Machine::open said, in its
// own name, and stops. init looks at the machine it would replace another
// way (it checks it without opening it) and is run on every damage.
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/board_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/printable_text.h"
#include "tests/support/run_program.h"
#include "tests/vex/vex_run.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

// Every file of the machine directory but the lock, with its content.
std::map<std::string, std::string> machine_files(const std::string& dir) {
    std::map<std::string, std::string> files = test_support::directory_tree(dir);
    files.erase("lock");
    return files;
}

// Several entries share the executable cv4900-sim, so `name` is what tells them apart: it ends up
// in the test's name, which must be unique, and picks out sim-init for its own expected message.
struct Program {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // for cv4900-sim, after --machine DIR
    std::string input;
};

// Every program, and the simulator tool's reading and changing commands.
std::vector<Program> all_programs() {
    // Where a program takes input, it goes on past the start: vex, for one, is told to read and
    // then to write. A program that wrongly opened the machine would therefore have work to do,
    // and the file comparison could catch it.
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

// The simulator tool takes the machine as an option ahead of its command, so {"info"} becomes
// --machine DIR info. The other programs get it through RunOptions::machine and keep their
// arguments as listed.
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

// `apply` gets the directory of a sound, newly made machine and breaks one thing in it.
// `named_in_message` is looked for as a substring of standard error, so it can be a bare file name
// or a whole phrase.
struct Damage {
    const char* name;
    const char* named_in_message;  // the message names this
    std::function<void(const std::string& dir)> apply;
};

// The file keeps its length as long as offset plus bytes.size() stays within it; a longer patch
// would make it grow, and an offset past the end makes replace throw. Bytes with embedded zeros
// need a std::string built with an explicit length.
void overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::string content = test_support::read_file(path);
    content.replace(offset, bytes.size(), bytes);
    test_support::write_file(path, content);
}

// A size of 0 leaves an empty file in place, which is a different case from a missing one. A file
// already shorter than `size` is written back unchanged, so the size must lie below the real
// length to do damage.
void truncate_to(const std::string& path, std::size_t size) {
    test_support::write_file(path, test_support::read_file(path).substr(0, size));
}

// Replaces the first `from` in machine.toml with `to`.
void edit_toml(const std::string& dir, const std::string& from, const std::string& to) {
    std::string t = test_support::read_file(dir + "/machine.toml");
    const std::size_t at = t.find(from);
    // ASSERT_NE leaves only this helper: the failure is recorded, but the calling lambda and the
    // test carry on with the file unedited.
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    test_support::write_file(dir + "/machine.toml", t);
}

// The edits rely on the exact text of a machine made with 4 cylinders and no defects, such as
// "cylinders = 4" and "defects = []". If the generated machine.toml changes its wording, these
// strings must follow. Limits are tried just outside: write fault head 9 where the heads are 0 to
// 8, and a seed of 2^64, one more than 64 bits can hold.
std::vector<Damage> all_damages() {
    return {
        {"TomlNotToml", "machine.toml",
         [](const std::string& d) { test_support::write_file(d + "/machine.toml", "[drive\ncylinders = \"many\n"); }},
        {"TomlTruncated", "machine.toml", [](const std::string& d) { truncate_to(d + "/machine.toml", 250); }},
        {"TomlGeometryOutOfRange", "cylinders",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             // 13 is the length of "cylinders = 4" and must match the text searched for. If the
             // text is absent, find gives npos and replace throws, which fails the test instead of
             // running it on a sound machine.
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
             // C++ leaves the conversion of such a float to an integer undefined, so the range has
             // to be checked while the value is still a float.
             t.replace(t.find("bytes_per_track = 20833"), 23, "bytes_per_track = 2e35");
             test_support::write_file(d + "/machine.toml", t);
         }},
        {"TomlIntegerWrappingToASoundOne", "cylinders",
         [](const std::string& d) {
             std::string t = test_support::read_file(d + "/machine.toml");
             // 4294967300 is 2^32 + 4. Cut to 32 bits it becomes 4, the true cylinder count, so it
             // would agree with the media image and pass unnoticed unless the range is checked at
             // full width.
             t.replace(t.find("cylinders = 4"), 13, "cylinders = 4294967300");
             test_support::write_file(d + "/machine.toml", t);
         }},
        {"TomlBinaryBytes", "machine.toml",
         [](const std::string& d) {
             // The length 11 is needed because the text begins with a zero byte: built from the
             // bare literal, the string would be empty and this would repeat TomlEmpty.
             test_support::write_file(d + "/machine.toml", std::string("\0\xff\xfe[drive]\0", 11));
         }},
        // Problems of the description itself are named as such, never
        // blamed on the media image.
        {"TomlEmpty", "machine.toml is empty",
         [](const std::string& d) { test_support::write_file(d + "/machine.toml", ""); }},
        {"TomlADirectory", "machine.toml is not a plain file",
         [](const std::string& d) {
             // The file has to go first, as a directory cannot be created under a name that is
             // taken.
             std::filesystem::remove(d + "/machine.toml");
             std::filesystem::create_directory(d + "/machine.toml");
         }},
        {"TomlDriveNotASection", "'drive' must be a section",
         [](const std::string& d) {
             // The section is renamed before the key is added because TOML does not allow `drive`
             // to be both a table and a plain value; the parser would object before the check for
             // a section was reached.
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
             // The rest of the entry is valid, with cylinder 1 and head 0 both on the drive, so
             // the probability is the only thing left to complain about.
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
             // Two neighbouring 32-bit values, from the offset where ImageOtherGeometry puts its
             // 5, both become 2147483647. Their product needs 62 bits, so an image size worked out
             // in 32 bits would overflow.
             overwrite(d + "/media.img", 16, std::string("\xff\xff\xff\x7f\xff\xff\xff\x7f", 8));
         }},
        {"ImageMissing", "media.img", [](const std::string& d) { std::filesystem::remove(d + "/media.img"); }},
        {"CmosTruncated", "cmos.bin", [](const std::string& d) { truncate_to(d + "/cmos.bin", 10); }},
        {"CmosMissing", "cmos.bin is missing", [](const std::string& d) { std::filesystem::remove(d + "/cmos.bin"); }},
    };
}

// A machine of 4 cylinders, powered on once so that it has every file a
// machine in use keeps (the board's state and the journal among them).
void make_powered_machine(const std::string& machine) {
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"power-cycle"});
}

const Damage& damage_named(const std::string& name) {
    static const std::vector<Damage> damages = all_damages();
    for (const Damage& d : damages)
        if (name == d.name) return d;
    throw std::invalid_argument("no damage " + name);
}

const Program& program_named(const std::string& name) {
    static const std::vector<Program> programs = all_programs();
    for (const Program& p : programs)
        if (name == p.name) return p;
    throw std::invalid_argument("no program " + name);
}

// What Machine::open says of the machine in `machine`: empty when it opens.
std::string open_refusal(const std::string& machine) {
    std::string error;
    bool in_use = true;
    const auto opened =
        sim::Machine::open(machine, "machine-damage-tests", sim::Machine::WhenMissing::Fail, error, &in_use);
    EXPECT_FALSE(in_use) << "a damaged machine was taken for one in use";
    return opened ? std::string() : error;
}

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string damage_test_name(const ::testing::TestParamInfo<Damage>& info) { return info.param.name; }

class DamagedMachine : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        make_powered_machine(machine);
        GetParam().apply(machine);
        before = machine_files(machine);
    }

    TempDir dir;
    const std::string machine = dir.file("machine");
    std::map<std::string, std::string> before;
};

TEST_P(DamagedMachine, IsRefusedByOpenWithItsProblemNamedAndNothingChanged) {
    const std::string error = open_refusal(machine);
    ASSERT_FALSE(error.empty()) << "the damaged machine opened";
    EXPECT_NE(error.find(GetParam().named_in_message), std::string::npos) << error;
    // As the programs show it.
    EXPECT_NE(sim::printable_text(error).find(GetParam().named_in_message), std::string::npos) << error;
    EXPECT_TRUE(machine_files(machine) == before) << "the machine directory changed";
}

// init refuses to replace what is there, whatever its state, and names
// the damage of the machine it found (a media image without its
// description it calls one).
TEST_P(DamagedMachine, IsNotReplacedByInit) {
    const bool described = std::filesystem::exists(std::filesystem::symlink_status(machine + "/machine.toml"));
    const ProgramResult r = run_on(machine, program_named("sim-init"));
    EXPECT_EQ(r.exit_status, 1) << r.errors;
    EXPECT_NE(r.errors.find("already exists"), std::string::npos) << r.errors;
    if (described) {
        EXPECT_NE(r.errors.find("but is damaged ("), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(GetParam().named_in_message), std::string::npos) << r.errors;
    }
    EXPECT_EQ(r.errors.find("Sanitizer"), std::string::npos) << r.errors;
    EXPECT_TRUE(machine_files(machine) == before) << "the machine directory changed";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMachine, ::testing::ValuesIn(all_damages()), damage_test_name);

// Each program, on a damage of its own kind: the description unreadable,
// wrong in a key or a value, or absent; the media image or the CMOS cut
// short, wrong or absent.
struct ProgramOnDamage {
    const char* program;
    const char* damage;
};

void PrintTo(const ProgramOnDamage& c, std::ostream* os) { *os << c.program << " on " << c.damage; }

class DamagedMachineProgram : public ::testing::TestWithParam<ProgramOnDamage> {};

TEST_P(DamagedMachineProgram, SaysWhatOpenFoundAndStops) {
    const Program& program = program_named(GetParam().program);
    TempDir dir;
    const std::string machine = dir.file("machine");
    make_powered_machine(machine);
    damage_named(GetParam().damage).apply(machine);
    const auto before = machine_files(machine);
    const std::string refusal = open_refusal(machine);
    ASSERT_FALSE(refusal.empty()) << "the damaged machine opened";

    const ProgramResult r = run_on(machine, program);
    EXPECT_EQ(r.exit_status, 1) << r.errors;
    EXPECT_EQ(r.errors, program.program + ": " + sim::printable_text(refusal) + "\n");
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(machine_files(machine) == before) << "the machine directory changed";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DamagedMachineProgram,
    ::testing::Values(ProgramOnDamage{"vex", "TomlNotToml"}, ProgramOnDamage{"velta", "ImageTruncatedInItsTracks"},
                      ProgramOnDamage{"cmosedit", "CmosTruncated"}, ProgramOnDamage{"esdicfg", "TomlMisspeltKey"},
                      ProgramOnDamage{"esdixcmd", "ImageWrongMagic"}, ProgramOnDamage{"esditest", "CmosMissing"},
                      ProgramOnDamage{"sim-info", "TomlBinaryBytes"}, ProgramOnDamage{"sim-sector", "ImageMissing"},
                      ProgramOnDamage{"sim-defects-add", "TomlGeometryOutOfRange"},
                      ProgramOnDamage{"sim-power-cycle", "TomlMissing"}),
    [](const auto& info) {
        std::string name = std::string(info.param.program) + "_" + info.param.damage;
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
    // board.state is patched below at the offsets of sim::BoardState, which only makes sense while
    // the file is exactly that structure.
    ASSERT_EQ(state.size(), sizeof(sim::BoardState));
    state[offsetof(sim::BoardState, phase)] = static_cast<char>(sim::Phase::DataOut);
    state[offsetof(sim::BoardState, transfer)] = static_cast<char>(sim::Transfer::SectorWrite);
    state[offsetof(sim::BoardState, status)] = static_cast<char>(0x58);
    const std::uint16_t position = 0;
    const std::uint16_t length = 0xFFFF;
    // The fields are copied as raw bytes in the host's own order, as they lie in the structure.
    // 65535 is the largest length a 16-bit field can claim.
    std::memcpy(&state[offsetof(sim::BoardState, data_pos)], &position, 2);
    std::memcpy(&state[offsetof(sim::BoardState, data_len)], &length, 2);
    test_support::write_file(machine + "/board.state", state);

    std::string commands;
    // 3000 writes go well beyond a 512-byte sector but stay far below the claimed 65535, so a
    // board that kept the saved state would still be taking data when they end.
    for (int i = 0; i < 3000; ++i) commands += "ob:77\n";
    commands += "sr\n";
    test_support::RunOptions options;
    options.input = commands;
    options.machine = machine;
    const ProgramResult r = test_support::run_program("vex", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    // The saved status was 0x58, so a board that simply carried it on would not show 50 here.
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
