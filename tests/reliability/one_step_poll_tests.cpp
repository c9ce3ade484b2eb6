// SPDX-License-Identifier: MIT
// Whole runs of the programs on two alike small drives with defects, one
// whose status polls the board answers in one step and one that answers
// them read by read (CV4900_SIM_POLLS=read-by-read): the transcripts, the
// files written, the board clock, the command and sector counts and every
// byte of the machine afterwards are the same; and the same again between
// a board that is not paced and one paced so fast that it never waits.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using test_support::RunOptions;
using test_support::TempDir;

// Four cylinders of three heads with a correctable data defect that shows
// half the time, a data defect beyond correction, an ID and a data-mark
// defect.
const std::vector<std::string> DRIVE = {"--cylinders", "4", "--heads", "3", "--sectors", "17"};
const std::vector<std::vector<std::string>> DEFECTS = {
    {"--cylinder", "1", "--head", "2", "--slot", "3", "--field", "data", "--bits", "3", "--probability", "0.5"},
    {"--cylinder", "0", "--head", "1", "--slot", "5", "--field", "data", "--bits", "40"},
    {"--cylinder", "2", "--head", "0", "--slot", "7", "--field", "id", "--bits", "16"},
    {"--cylinder", "3", "--head", "1", "--slot", "2", "--field", "dam", "--bits", "16"},
};

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string command_file;  // vex: written as a.cmd and named first
};

struct Case {
    const char* name;
    std::vector<ProgramRun> runs;
};

const std::string VEX_DRIVE = "cyl:4,heads:3,sectors:17\n";

ProgramRun vex(const std::string& commands) { return {"vex", {}, "", VEX_DRIVE + commands}; }

// velta's dialog takes the geometry from the command line: Enter in its
// fields and at the confirmation, then the pass's key and the keys after it.
ProgramRun velta(const std::string& pass_keys) {
    return {"velta", {"0", "4", "3", "17"}, std::string(9, '\r') + pass_keys, ""};
}

std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* entries = opendir(dir.c_str());
    if (entries == nullptr) return files;
    while (const dirent* e = readdir(entries)) {
        const std::string name = e->d_name;
        if (e->d_type == DT_REG && name != "lock") files[name] = test_support::read_file(dir + "/" + name);
    }
    closedir(entries);
    return files;
}

struct Outcome {
    std::vector<test_support::ProgramResult> results;
    nlohmann::json info;
    std::map<std::string, std::string> work_files;
    std::map<std::string, std::string> machine_files;
};

// Runs the case on a fresh machine, each program with `env`.
Outcome run_case(const Case& c, const std::vector<std::string>& env) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, DRIVE);
    for (const auto& defect : DEFECTS) {
        std::vector<std::string> args = {"defects", "add"};
        args.insert(args.end(), defect.begin(), defect.end());
        test_support::sim_tool(machine, args);
    }
    Outcome outcome;
    for (const ProgramRun& run : c.runs) {
        RunOptions options;
        if (!run.command_file.empty()) {
            test_support::write_file(dir.file("a.cmd"), run.command_file);
            options.args.push_back("a.cmd");
        }
        options.args.insert(options.args.end(), run.args.begin(), run.args.end());
        options.input = run.input;
        options.machine = machine;
        options.work_dir = dir.path();
        options.env = env;
        outcome.results.push_back(test_support::run_program(run.program, options));
    }
    outcome.info = nlohmann::json::parse(test_support::sim_tool(machine, {"--json", "info"}));
    outcome.info.erase("machine");  // the directory's name
    outcome.work_files = files_in(dir.path());
    outcome.machine_files = files_in(machine);
    return outcome;
}

const Case CASES[] = {
    {"ra", {vex("c:0,ra\n")}},
    {"ra with logall and a log", {vex("lognorm:run.log\nlogall,c:0,ra\n")}},
    {"rt", {vex("c:0,rt\n")}},
    {"rva", {vex("c:0,rva\n")}},
    {"tecc", {vex("c:1,h:2,s:5,tecc\n")}},
    {"retcnt", {vex("retcnt:0,retcnt\nc:0,ra\n")}},
    {"ta", {vex("test:2\nta\n")}},
    {"velta format, verify and surface test", {velta("\r\r"), velta("v\r\r"), velta("s\r\rb\r")}},
    // The same scans on random data: the whole drive written with
    // pattern 7, then read, compared and verified over it.
    {"pat:7 wa, then ra, rva and velta verify", {vex("pat:7,c:0,wa\nc:0,ra\nc:0,rva\n"), velta("v\r\r")}},
    {"pat:7 rt", {vex("pat:7,seed:4321,c:0,rt\n")}},
};

// The two runs of a case gave the same transcripts, files and machine.
void expect_same(const Outcome& a, const Outcome& b) {
    ASSERT_EQ(a.results.size(), b.results.size());
    for (std::size_t i = 0; i < a.results.size(); ++i) {
        EXPECT_EQ(a.results[i].exit_status, 0);
        EXPECT_EQ(a.results[i].exit_status, b.results[i].exit_status);
        EXPECT_EQ(a.results[i].output, b.results[i].output);
        EXPECT_EQ(a.results[i].errors, b.results[i].errors);
    }
    // The run did work: the board clock ran and commands were counted.
    EXPECT_GT(a.info["board_clock_us"].get<std::uint64_t>(), 0u);
    EXPECT_FALSE(a.info["commands"].empty());
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.work_files, b.work_files);
    EXPECT_EQ(a.machine_files, b.machine_files);
}

TEST(OneStepPoll, WholeRunsMatchRunsPolledReadByRead) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        expect_same(run_case(c, {"CV4900_SIM_POLLS=one-step"}), run_case(c, {"CV4900_SIM_POLLS=read-by-read"}));
    }
}

// An idle board that is not paced takes a task-file write in a short path;
// a paced one (here so fast that it never waits) takes every access the
// whole way. The runs come out the same.
TEST(OneStepPoll, WholeRunsMatchPacedRuns) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        expect_same(run_case(c, {"CV4900_PACE=0"}), run_case(c, {"CV4900_PACE=1000000"}));
    }
}

TEST(OneStepPoll, AnUnknownPollSettingIsRefusedBeforeTheMachineIsTouched) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, DRIVE);
    const std::string before = test_support::sim_tool(machine, {"--json", "info"});
    RunOptions options;
    options.machine = machine;
    options.input_is_null = true;
    options.env = {"CV4900_SIM_POLLS=fast"};
    const auto result = test_support::run_program("vex", options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, "vex: CV4900_SIM_POLLS must be \"one-step\" or \"read-by-read\", not \"fast\"\n");
    EXPECT_EQ(test_support::sim_tool(machine, {"--json", "info"}), before);
}

}  // namespace
