// SPDX-License-Identifier: MIT
// The programs on paced machines: the same transcripts, clock, counts and
// drive as unpaced, a bad pace refused, and what pacing is for: a key that
// lands in the middle of a pass, a re-read limit in seconds that means
// seconds, a verify that can be watched as it goes, Ctrl-C in a long wait.
//
// Wall time is only ever bounded from below here (a paced run cannot be
// quicker than its drive time over the pace) or very loosely from above,
// so the tests hold on a loaded machine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/piped_program.h"
#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::PipedProgram;
using test_support::ProgramResult;
using test_support::RunOptions;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

// How far behind wall time x pace a paced board may run (the pacer's
// allowance for a busy host), with room for the program's start and end.
constexpr double PACE_SLACK_S = 0.05;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::uint64_t board_clock_us(const std::string& machine) {
    return json::parse(test_support::sim_tool(machine, {"--json", "info"}))["board_clock_us"].get<std::uint64_t>();
}

std::vector<json> journal(const std::string& machine) {
    std::vector<json> records;
    const std::string lines = test_support::sim_tool(machine, {"--json", "journal"});
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        records.push_back(json::parse(lines.substr(at, end - at)));
        at = end == std::string::npos ? lines.size() : end + 1;
    }
    return records;
}

std::vector<json> commands_named(const std::vector<json>& records, const std::string& prefix) {
    std::vector<json> found;
    for (const json& r : records)
        if (r["command"].get<std::string>().rfind(prefix, 0) == 0) found.push_back(r);
    return found;
}

// Waits (at most `timeout_s`) until the machine's journal holds `count`
// commands whose name starts with `prefix`.
bool wait_for_commands(const std::string& machine, const std::string& prefix, std::size_t count, int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < deadline) {
        if (std::filesystem::exists(machine + "/journal.bin") &&
            commands_named(journal(machine), prefix).size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

// ---------------------------------------------------------------------------
// Nothing but wall time changes
// ---------------------------------------------------------------------------

const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "4", "--heads", "3", "--sectors", "17"};
const std::vector<std::vector<std::string>> SMALL_DRIVE_DEFECTS = {
    {"--cylinder", "1", "--head", "2", "--slot", "3", "--field", "data", "--bits", "3", "--probability", "0.5"},
    {"--cylinder", "2", "--head", "0", "--slot", "7", "--field", "id", "--bits", "16"},
};

void make_small_drive(const std::string& machine) {
    test_support::make_machine(machine, SMALL_DRIVE);
    for (const auto& defect : SMALL_DRIVE_DEFECTS) {
        std::vector<std::string> args = {"defects", "add"};
        args.insert(args.end(), defect.begin(), defect.end());
        test_support::sim_tool(machine, args);
    }
}

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string command_file;  // vex: written as a.cmd and named first
};

struct Outcome {
    ProgramResult result;
    double wall_s = 0;
    double drive_s = 0;
    json info;
    std::map<std::string, std::string> machine_files;
};

Outcome run_at_pace(const ProgramRun& run, const std::string& pace) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    make_small_drive(machine);
    RunOptions options;
    if (!run.command_file.empty()) {
        test_support::write_file(dir.file("a.cmd"), run.command_file);
        options.args.push_back("a.cmd");
    }
    options.args.insert(options.args.end(), run.args.begin(), run.args.end());
    options.input = run.input;
    options.machine = machine;
    options.work_dir = dir.path();
    options.env = {"CV4900_PACE=" + pace};
    Outcome outcome;
    const auto start = Clock::now();
    outcome.result = test_support::run_program(run.program, options);
    outcome.wall_s = seconds_since(start);
    outcome.info = json::parse(test_support::sim_tool(machine, {"--json", "info"}));
    outcome.info.erase("machine");
    outcome.drive_s = static_cast<double>(outcome.info["board_clock_us"].get<std::uint64_t>()) / 1e6;
    outcome.machine_files = files_in(machine);
    return outcome;
}

TEST(Pace, TranscriptsClockCountsAndTheDriveAreThoseOfAnUnpacedRun) {
    const std::string drive = "cyl:4,heads:3,sectors:17\n";
    const struct {
        const char* name;
        ProgramRun run;
    } cases[] = {
        {"vex ra", {"vex", {}, "", drive + "c:0,ra\n"}},
        {"vex ta", {"vex", {}, "", drive + "test:2\nta\n"}},
        {"vex tecc", {"vex", {}, "", drive + "c:1,h:2,s:5,tecc\n"}},
        {"velta verify", {"velta", {"0", "4", "3", "17"}, std::string(9, '\r') + "v\r\r", ""}},
        {"esditest seek and recalibrate", {"esditest", {}, "0 1 ", ""}},
    };
    constexpr double PACE = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome unpaced = run_at_pace(c.run, "0");
        const Outcome paced = run_at_pace(c.run, "40");
        EXPECT_EQ(unpaced.result.exit_status, 0);
        EXPECT_EQ(paced.result.exit_status, unpaced.result.exit_status);
        EXPECT_EQ(paced.result.output, unpaced.result.output);
        EXPECT_EQ(paced.result.errors, unpaced.result.errors);
        EXPECT_EQ(paced.info, unpaced.info);
        EXPECT_EQ(paced.machine_files, unpaced.machine_files);
        EXPECT_GT(paced.drive_s, 0);
        // It was paced: no quicker than its drive time at 40 times.
        EXPECT_GE(paced.wall_s, paced.drive_s / PACE - PACE_SLACK_S);
    }
}

TEST(Pace, TheEnvironmentWinsOverMachineToml) {
    // A run of a few hundred milliseconds at pace 20; at pace 0.001 the
    // same run would take more than an hour.
    const struct {
        const char* file_pace;
        const char* environment;  // null: unset
        bool paced_at_20;
    } cases[] = {
        {"0", "20", true},     {"20", nullptr, true}, {"20", "", true},  // empty is unset
        {"0.001", "20", true}, {"0.001", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file_pace) + " " + (c.environment ? c.environment : "unset"));
        TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(
            machine, {"--cylinders", "4", "--heads", "3", "--sectors", "17", "--no-defects", "--pace", c.file_pace});
        test_support::write_file(dir.file("a.cmd"), "cyl:4,heads:3,sectors:17\nc:0,ra\n");
        RunOptions options;
        options.args = {"a.cmd"};
        options.machine = machine;
        options.work_dir = dir.path();
        if (c.environment != nullptr) options.env = {std::string("CV4900_PACE=") + c.environment};
        const auto start = Clock::now();
        const ProgramResult r = test_support::run_program("vex", options);
        const double wall_s = seconds_since(start);
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        const double drive_s = static_cast<double>(board_clock_us(machine)) / 1e6;
        if (c.paced_at_20)
            EXPECT_GE(wall_s, drive_s / 20 - PACE_SLACK_S);
        else
            EXPECT_LT(wall_s, 60);
    }
}

TEST(Pace, ABadPaceStopsEveryProgramBeforeItTouchesTheMachine) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "2", "--heads", "1", "--no-defects"});
    const auto before = files_in(machine);
    const struct {
        const char* program;
        const char* pace;
    } cases[] = {
        {"vex", "fast"},      {"velta", "fast"},    {"cmosedit", "fast"}, {"esdicfg", "fast"},
        {"esdixcmd", "fast"}, {"esditest", "fast"}, {"vex", "-1"},        {"vex", "inf"},
        {"vex", "1e3"},       {"vex", "0.0001"},    {"vex", "2000000"},   {"vex", " 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.pace);
        RunOptions options;
        options.machine = machine;
        options.input_is_null = true;
        options.env = {std::string("CV4900_PACE=") + c.pace};
        const ProgramResult r = test_support::run_program(c.program, options);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.errors, std::string(c.program) +
                                ": CV4900_PACE must be 0 (as fast as the host can) or a number from 0.001 to "
                                "1000000, not \"" +
                                c.pace + "\"\n");
        EXPECT_EQ(files_in(machine), before);
    }
}

// ---------------------------------------------------------------------------
// A key in the middle of a pass
// ---------------------------------------------------------------------------

// vex on a pipe: the command file runs, and a key typed on standard input
// is what the program's key checks see.
struct PacedVex {
    TempDir dir;
    std::string machine = dir.file("machine");

    explicit PacedVex(const std::vector<std::string>& init) { test_support::make_machine(machine, init); }

    std::unique_ptr<PipedProgram> start(const std::string& commands, const std::string& pace) {
        test_support::write_file(dir.file("a.cmd"), commands);
        return std::make_unique<PipedProgram>(
            "vex", std::vector<std::string>{"a.cmd"},
            std::vector<std::string>{"CV4900_MACHINE=" + machine, "CV4900_PACE=" + pace}, dir.path());
    }

    int slot0_sector(int cylinder, int head) const {
        const json track = json::parse(
            test_support::sim_tool(machine, {"--json", "track", std::to_string(cylinder), std::to_string(head)}));
        return track["slots"][0]["sector"].get<int>();
    }
};

TEST(Pace, AKeyDuringAPacedFormatOfSixteenHeadsStopsItInTheFirstPass) {
    // 40 cylinders: the first pass (heads 0-7) takes some eight seconds at
    // the drive's own speed.
    PacedVex vex({"--cylinders", "40", "--heads", "16", "--no-defects"});
    auto program = vex.start("cyl:40,heads:16\nc:0,fd\n", "1");
    ASSERT_TRUE(wait_for_commands(vex.machine, "format", 3, 20)) << "the format did not start";
    program->send("\n");
    program->close_input();
    EXPECT_EQ(program->wait_for_exit(), 0);

    const std::vector<json> records = journal(vex.machine);
    EXPECT_TRUE(commands_named(records, "recalibrate").empty()) << "no recalibrate: the first pass did not end";
    const std::vector<json> formats = commands_named(records, "format");
    ASSERT_GE(formats.size(), 3u);
    EXPECT_LT(formats.size(), 40u * 8u);
    // Heads 0 to 7 of every cylinder passed, in order, and none of the
    // second pass.
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(formats[i]["cylinder"], i / 8) << "format " << i;
        EXPECT_EQ(formats[i]["head"], i % 8) << "format " << i;
    }
    // vex's table (interleave 11) numbers the sectors from 0; the factory
    // format from 1.
    EXPECT_EQ(vex.slot0_sector(0, 0), 0);
    EXPECT_EQ(vex.slot0_sector(0, 8), 1);
    EXPECT_EQ(vex.slot0_sector(39, 0), 1);
}

TEST(Pace, AKeyDuringTheFormatStepOfTestAllEndsItAfterThatStep) {
    PacedVex vex({"--cylinders", "40", "--heads", "9", "--no-defects"});
    auto program = vex.start("cyl:40,heads:9\ntest:20\nta\n", "1");
    ASSERT_TRUE(wait_for_commands(vex.machine, "format", 2, 20)) << "the format step did not start";
    program->send("\n");
    program->close_input();
    EXPECT_EQ(program->wait_for_exit(), 0);

    EXPECT_NE(program->output.find("Formatting the Drive\n"), std::string::npos) << program->output;
    EXPECT_EQ(program->output.find("Write/Read Test"), std::string::npos) << program->output;
    EXPECT_EQ(program->output.find("Test ALL Done"), std::string::npos) << program->output;
    const std::vector<json> records = journal(vex.machine);
    EXPECT_LT(commands_named(records, "format").size(), 20u * 9u);
    EXPECT_TRUE(commands_named(records, "write").empty());
}

// ---------------------------------------------------------------------------
// Seconds that are seconds
// ---------------------------------------------------------------------------

TEST(Pace, StatisticalRereadsLimitedToOneSecondEndAfterAboutASecondOfDriveTime) {
    // One track whose fourth sector can never be read.
    PacedVex vex({"--cylinders", "1", "--heads", "1", "--no-defects"});
    test_support::sim_tool(vex.machine, {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "3", "--field",
                                         "data", "--bits", "40"});
    test_support::write_file(vex.dir.file("a.cmd"), "cyl:1,heads:1\nsret:100000,stime:1\nc:0,sra\n");
    RunOptions options;
    options.args = {"a.cmd"};
    options.machine = vex.machine;
    options.work_dir = vex.dir.path();
    options.env = {"CV4900_PACE=1"};
    const auto start = Clock::now();
    const ProgramResult r = test_support::run_program("vex", options);
    const double wall_s = seconds_since(start);
    ASSERT_EQ(r.exit_status, 0) << r.errors;

    std::smatch attempted;
    ASSERT_TRUE(std::regex_search(r.output, attempted, std::regex(R"((\d+)  Reads Attempted)"))) << r.output;
    const int attempts = std::stoi(attempted[1]);
    EXPECT_LT(attempts, 100000) << "the re-reads ended by their count, not by the time";
    EXPECT_GE(attempts, 2);

    // The re-reads of sector 4 (the scan's own read of it comes first).
    std::vector<json> rereads;
    for (const json& read : commands_named(journal(vex.machine), "read"))
        if (read["sector"] == 4) rereads.push_back(read);
    ASSERT_EQ(rereads.size(), static_cast<std::size_t>(attempts) + 1);
    const json& first = rereads[1];
    const json& last = rereads.back();
    const double drive_s =
        static_cast<double>(last["clock_ns"].get<std::uint64_t>() + last["duration_ns"].get<std::uint64_t>() -
                            first["clock_ns"].get<std::uint64_t>()) /
        1e9;
    // More than a second of the clock's seconds has passed when the limit
    // ends them; the drive kept up with the clock (it falls behind only when
    // the host stalls) and never ran ahead of it.
    EXPECT_GT(drive_s, 0.7);
    EXPECT_LT(drive_s, 4.0);
    EXPECT_LE(drive_s, wall_s + PACE_SLACK_S);
}

// ---------------------------------------------------------------------------
// A verify that can be watched
// ---------------------------------------------------------------------------

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Pace, VeltasVerifyAtPaceFiftyCanBeWatchedInTheJournalAsItGoes) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    // Some 50 s of drive time: a second at pace 50.
    test_support::make_machine(machine, {"--cylinders", "60", "--heads", "9", "--no-defects"});
    PipedProgram follow("cv4900-sim", {"--machine", machine, "--json", "journal", "--follow"});
    PipedProgram velta("velta", {"0", "60", "9", "36"}, {"CV4900_MACHINE=" + machine, "CV4900_PACE=50"});
    velta.send(std::string(9, '\r') + "v\r\r");
    velta.close_input();

    // The count of verify commands the watcher has seen, every 50 ms,
    // until velta has ended and the watcher has caught up.
    const std::string verify = "\"command\":\"verify";
    std::vector<std::pair<double, int>> seen;
    const auto start = Clock::now();
    int last = 0;
    const auto look = [&] {
        const int now = count_of(follow.output, verify);
        if (now != last) seen.emplace_back(seconds_since(start), now);
        last = now;
    };
    for (bool velta_running = true; velta_running && seconds_since(start) < 60;) {
        follow.read_for(50);
        look();
        velta_running = velta.read_for(0);
    }
    EXPECT_EQ(velta.wait_for_exit(), 0);
    const std::size_t looks_while_running = seen.size();
    const double spread_while_running = seen.empty() ? 0 : seen.back().first - seen.front().first;
    // The watcher catches up with all velta left, however slow the machine
    // the test runs on.
    const int verifies = static_cast<int>(commands_named(journal(machine), "verify").size());
    for (const auto give_up = Clock::now() + std::chrono::seconds(30); last < verifies && Clock::now() < give_up;) {
        follow.read_for(100);
        look();
    }
    follow.signal(SIGTERM);
    follow.wait_for_exit();
    ASSERT_FALSE(seen.empty()) << "the watcher saw no verify";
    EXPECT_EQ(seen.back().second, verifies);
    // The verify came in as it went: many looks while velta ran saw part
    // of it, spread over most of its second.
    EXPECT_GT(looks_while_running, 5u);
    EXPECT_GE(spread_while_running, 0.5);
}

// ---------------------------------------------------------------------------
// A long paced wait and the stop request
// ---------------------------------------------------------------------------

// Waits (at most `timeout_s`) until `program` holds the machine's lock,
// from the holder's name in the lock file (asking a tool would take the
// lock and could keep the program out).
bool holds_machine(const std::string& machine, const std::string& program, int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < deadline) {
        if (std::filesystem::exists(machine + "/lock") &&
            test_support::read_file(machine + "/lock").rfind(program + " (pid", 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Pace, ASignalEndsAPacedWaitAtOnceAndTheMachineStaysSound) {
    const struct {
        int signal_number;
        int exit_status;
    } cases[] = {{SIGINT, 0}, {SIGTERM, 128 + SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal_number);
        // At pace 0.001 one read of a sector takes some seventeen seconds.
        PacedVex vex({"--cylinders", "4", "--heads", "3", "--no-defects"});
        auto program = vex.start("cyl:4,heads:3\nc:0,ra\n", "0.001");
        ASSERT_TRUE(holds_machine(vex.machine, "vex", 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(journal(vex.machine).size(), 3u) << "the scan was not under way";
        const auto signalled = Clock::now();
        program->signal(c.signal_number);
        EXPECT_EQ(program->wait_for_exit(), c.exit_status);
        EXPECT_LT(seconds_since(signalled), 5.0);
        // The machine was saved and released: the next program uses it.
        RunOptions options;
        options.machine = vex.machine;
        options.input = "cyl:4,heads:3\nc:3,h:2,s:1,read\n";
        const ProgramResult next = test_support::run_program("vex", options);
        EXPECT_EQ(next.exit_status, 0) << next.errors;
        EXPECT_EQ(next.output.find("ERROR"), std::string::npos) << next.output;
    }
}

}  // namespace
