// SPDX-License-Identifier: MIT
// The options every program takes before its own arguments: --machine DIR,
// --help and --version. A mistyped option must never run the program on
// another machine than the one named (vex once took "--machine" for a
// command file it could not open and went on with the default machine;
// velta skipped the words and would have formatted it; velta --help opened
// the format dialog). Each program runs with XDG_STATE_HOME in a directory
// of the test's own, so a run that reached for the default machine leaves
// it there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv4900_version.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;

struct ProgramCase {
    const char* name;
    std::vector<std::string> own_args;  // the program's DOS arguments
    std::string input;                  // keys or lines that make it use the board or the CMOS
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class ProgramOptions : public testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        test_support::make_machine(machine(), {"--cylinders", "4", "--heads", "2", "--no-defects"});
        before_ = machine_state();
    }

    std::string machine() const { return dir_.file("machine"); }
    std::string default_machines() const { return dir_.file("state"); }

    // The program with `args`, on no machine but what the arguments name.
    ProgramResult run(const std::vector<std::string>& args) const {
        test_support::RunOptions options;
        options.args = args;
        options.input = GetParam().input;
        options.env = {"XDG_STATE_HOME=" + default_machines()};
        options.work_dir = dir_.path();
        return test_support::run_program(GetParam().name, options);
    }

    // What a run can change: the board's counters and clock, and the CMOS
    // from its status bytes on (the clock's time bytes before them move by
    // themselves).
    std::string machine_state() const {
        const nlohmann::json cmos = nlohmann::json::parse(test_support::sim_tool(machine(), {"--json", "cmos"}));
        const std::vector<int> bytes = cmos["bytes"];
        return test_support::sim_tool(machine(), {"--json", "info"}) +
               nlohmann::json(std::vector<int>(bytes.begin() + 0x0E, bytes.end())).dump();
    }

    void expect_nothing_run(const ProgramResult& r) const {
        EXPECT_FALSE(exists(default_machines())) << "the default machine was opened";
        EXPECT_EQ(machine_state(), before_) << "the named machine was used";
        EXPECT_EQ(r.output.find("\f"), std::string::npos) << "a page was shown:\n" << r.output;
    }

    test_support::TempDir dir_;
    std::string before_;
};

TEST_P(ProgramOptions, MachineNamesTheMachineAndTheOwnArgumentsFollow) {
    std::vector<std::string> args = {"--machine", machine()};
    args.insert(args.end(), GetParam().own_args.begin(), GetParam().own_args.end());
    const ProgramResult r = run(args);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_FALSE(exists(default_machines())) << "the default machine was opened";
    EXPECT_NE(machine_state(), before_) << "the named machine was not used:\n" << r.output << r.errors;
}

TEST_P(ProgramOptions, MachineWithAnEqualsSign) {
    std::vector<std::string> args = {"--machine=" + machine()};
    args.insert(args.end(), GetParam().own_args.begin(), GetParam().own_args.end());
    const ProgramResult r = run(args);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(machine_state(), before_) << r.output << r.errors;
}

TEST_P(ProgramOptions, VersionPrintsTheProjectVersionAndRunsNothing) {
    const ProgramResult r = run({"--machine", machine(), "--version"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, std::string(GetParam().name) + " " + CV4900_VERSION + "\n");
    EXPECT_EQ(r.errors, "");
    expect_nothing_run(r);
}

TEST_P(ProgramOptions, HelpShowsTheUsageAndTheOptionsAndRunsNothing) {
    const ProgramResult r = run({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output.rfind(std::string("usage: ") + GetParam().name + " [--machine DIR] [--help] [--version]", 0), 0u)
        << r.output;
    for (const char* option : {"--machine DIR", "--help", "--version"})
        EXPECT_NE(r.output.find("\n  " + std::string(option)), std::string::npos) << option << " in\n" << r.output;
    EXPECT_EQ(r.errors, "");
    expect_nothing_run(r);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "M" stands for the machine
    std::string message;            // after "PROGRAM: "
};

// Each refused command line, for each program: the problem and the usage
// line on standard error, status 2, and no machine touched.
TEST_P(ProgramOptions, RefusesAnyOtherDoubleDashWordAndRunsNothing) {
    const std::string usage = std::string("usage: ") + GetParam().name + " [--machine DIR]";
    const RefusalCase refusals[] = {
        {"Unknown", {"--bogus"}, "unknown option --bogus"},
        {"UnknownAfterTheMachine", {"--machine", "M", "--drive", "1"}, "unknown option --drive"},
        {"MachineWithoutADirectory", {"--machine"}, "--machine needs a directory"},
        {"MachineWithAnEmptyDirectory", {"--machine="}, "--machine needs a directory"},
        {"MachineFollowedByAnOption", {"--machine", "--help"}, "--machine needs a directory"},
        {"MachineAfterTheOwnArguments",
         {"0", "--machine", "M"},
         "--machine must come before the program's own arguments"},
        {"UnknownAfterTheOwnArguments", {"--machine", "M", "0", "--x"}, "unknown option --x"},
    };
    for (const RefusalCase& c : refusals) {
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg == "M" ? machine() : arg);
        const ProgramResult r = run(args);
        EXPECT_EQ(r.exit_status, 2) << c.name;
        const std::string problem = r.errors.substr(0, r.errors.find('\n'));
        EXPECT_EQ(problem, std::string(GetParam().name) + ": " + c.message) << c.name;
        EXPECT_EQ(r.errors.find(usage), problem.size() + 1) << c.name << ": " << r.errors;
        EXPECT_EQ(r.output, "") << c.name;
        expect_nothing_run(r);
    }
}

const ProgramCase PROGRAMS[] = {
    {"vex", {}, "c:0,h:0,s:1,read\n"},
    // The dialog accepted with the numbers given, then Verify.
    {"velta", {"0", "4", "2", "17"}, std::string(9, '\r') + "V\r\r"},
    // Address 94 (the first drive's type) gets the byte 0x2F.
    {"cmosedit", {}, "94\n2f\n"},
    {"esdicfg", {}, ""},
    {"esdixcmd", {}, "4 "},
    {"esditest", {}, "1 "},
};

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptions, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// velta's numbers after the options are read as they always were: the
// verify covers the 3 cylinders given, not the machine's 4.
TEST(VeltaOptions, NumbersAfterTheOptionsAreTheDriveSpecification) {
    const test_support::TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
    test_support::RunOptions options;
    options.args = {"--machine", machine, "--", "0", "3", "2", "17"};
    options.input = std::string(9, '\r') + "V\r\r";
    options.env = {"XDG_STATE_HOME=" + dir.file("state")};
    const ProgramResult r = test_support::run_program("velta", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    const std::string journal = test_support::sim_tool(machine, {"journal"});
    EXPECT_NE(journal.find("C 2 H 1"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("C 3 H"), std::string::npos) << journal;
}

// A command file whose name begins with "--" is named after "--".
TEST(VexOptions, DoubleDashEndsTheOptions) {
    const test_support::TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
    test_support::write_file(dir.file("--odd.cmd"), "c:2,read\n");
    test_support::RunOptions options;
    options.args = {"--machine", machine, "--", "--odd.cmd"};
    options.input_is_null = true;
    options.env = {"XDG_STATE_HOME=" + dir.file("state")};
    options.work_dir = dir.path();
    const ProgramResult r = test_support::run_program("vex", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("c:2,read"), std::string::npos) << r.output;
    EXPECT_NE(test_support::sim_tool(machine, {"journal"}).find("read-nr  C 2 H 0"), std::string::npos);
}

// What cannot be written is not reported as done.
TEST(ProgramOptionsOutput, HelpAndVersionOnAFullDiskEndWithStatusOne) {
    const test_support::TempDir dir;
    for (const char* option : {"--help", "--version"}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, dir.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid =
            test_support::spawn_program("velta", {option}, {"XDG_STATE_HOME=" + dir.file("state")}, actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option;
        EXPECT_EQ(test_support::read_file(dir.file("errors")),
                  "velta: cannot write to standard output: No space left on device\n")
            << option;
    }
}

TEST(SimToolOptions, VersionPrintsTheProjectVersion) {
    const test_support::TempDir dir;
    test_support::RunOptions options;
    options.args = {"--version"};
    options.input_is_null = true;
    options.env = {"XDG_STATE_HOME=" + dir.file("state")};
    const ProgramResult r = test_support::run_program("cv4900-sim", options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, std::string("cv4900-sim ") + CV4900_VERSION + "\n");
}

}  // namespace
