// SPDX-License-Identifier: MIT
// cv4900-sim's reports while a program holds the machine: those that only
// read show what the files hold, without the lock, and say whose the
// machine is; map --follow draws a scan as it runs and ends with it.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/piped_program.h"
#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;
using test_support::run_tool;
using test_support::TempDir;
using test_support::wait_until;
namespace fs = std::filesystem;

// Every file of the machine directory (the lock aside) with its content.
std::map<std::string, std::string> machine_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "lock")
            files[entry.path().filename().string()] = test_support::read_file(entry.path().string());
    return files;
}

// A program run in the background, its output and errors in files.
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args, const std::string& machine,
               const std::string& work_dir, const std::string& output_path)
        : errors_path_(output_path + ".err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errors_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
        pid_ = test_support::spawn_program(program, args, {"CV4900_MACHINE=" + machine}, actions);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(pid_, 0);
    }
    ~Background() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        (void)wait_for_exit();
    }
    pid_t pid() const { return pid_; }
    void kill_now() { kill(pid_, SIGKILL); }
    // The exit status (128 + signal), or -1 when it has not ended within 60 s.
    int wait_for_exit() {
        if (pid_ <= 0) return status_;
        int status = 0;
        if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    std::string errors() const { return test_support::read_file(errors_path_); }

private:
    std::string errors_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(json::parse(line));
    return lines;
}

// The board clock moves as vex leaves (its last port accesses reach the
// file then): the reports are compared without it.
std::string without_clock(const std::string& report) {
    return std::regex_replace(report, std::regex("(board[ _]clock[^0-9]*)[0-9:.]+"), "$1-");
}

const std::string BESIDE = "; shown as its files hold it, read without the lock: the figures may move while it runs\n";

// vex waits at its prompt, holding the machine; every report that only
// reads shows what a report shows once vex has gone, changes nothing, and
// says whose the machine is.
TEST(ReportsInUse, ThoseThatOnlyReadShowTheMachineAndSayWhoseItIs) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--drives", "2", "--no-defects"});
    test_support::sim_tool(machine, {"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "3", "--field",
                                     "data", "--bits", "40"});
    test_support::write_file(dir.file("scan.cmd"), "cyl:4,heads:2\nc:0,ra\n");
    test_support::PipedProgram vex("vex", {"scan.cmd"}, {"CV4900_MACHINE=" + machine}, dir.path());
    ASSERT_TRUE(vex.wait_for("Interactive Mode"));
    const auto before = machine_files(machine);

    const std::vector<std::vector<std::string>> reports = {
        {"info"},
        {"--json", "info"},
        {"track", "1", "0"},
        {"sector", "1", "0", "4", "--json"},
        {"--drive", "1", "sector", "3", "1", "36"},
        {"cmos"},
        {"defects", "list"},
        {"map"},
        {"--json", "map", "--histogram"},
        {"--drive", "1", "map", "--ansi"},
        {"defects", "export", "--format", "label"},
        {"defects", "export", "--format", "ddrescue"},
        {"journal", "--tail", "3"},
    };
    std::vector<std::string> seen;
    for (const auto& args : reports) {
        const ProgramResult r = run_tool(machine, args);
        EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.errors;
        if (args[0] != "journal") {
            EXPECT_EQ(r.errors.rfind("cv4900-sim: the machine " + machine + " is in use by vex (pid ", 0), 0u)
                << r.errors;
            EXPECT_EQ(r.errors.substr(r.errors.size() - std::min(r.errors.size(), BESIDE.size())), BESIDE);
        }
        seen.push_back(r.output);
    }
    // Those that change the machine are still refused.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"power-cycle"}, {"defects", "clear"}, {"snapshot", "save", "s"}}) {
        const ProgramResult r = run_tool(machine, args);
        EXPECT_EQ(r.exit_status, 1) << args[0];
        EXPECT_NE(r.errors.find("in use by vex (pid "), std::string::npos) << r.errors;
    }
    EXPECT_TRUE(machine_files(machine) == before) << "a report beside vex changed the machine";

    vex.close_input();
    ASSERT_EQ(vex.wait_for_exit(), 0);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const ProgramResult r = run_tool(machine, reports[i]);
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        // The ddrescue mapfile names the time it was made; the CMOS's first
        // row holds the time of day.
        if (reports[i][0] == "cmos")
            EXPECT_EQ(r.output.substr(r.output.find('\n')), seen[i].substr(seen[i].find('\n')));
        else if (reports[i].back() == "ddrescue")
            EXPECT_EQ(r.output.substr(r.output.find("# current_pos")), seen[i].substr(seen[i].find("# current_pos")));
        else
            EXPECT_EQ(without_clock(r.output), without_clock(seen[i])) << reports[i][0];
    }
}

// A sector that vex writes over and over, shown beside it: its old or its
// new contents, never a mix.
TEST(ReportsInUse, ASectorBeingWrittenShowsOneContentOrTheOther) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
    std::string writes = "pat:10\n";
    for (int i = 0; i < 50000; ++i) writes += "c:1,h:0,s:1,b:1,fill:aaaa,w,fill:cccc,w\n";
    test_support::write_file(dir.file("writes.cmd"), writes);
    Background writer("vex", {"writes.cmd"}, machine, dir.path(), dir.file("vex.out"));
    ASSERT_TRUE(wait_until([&] {
        return run_tool(machine, {"journal", "--tail", "1"}).output.find("  write-nr  ") != std::string::npos;
    }));
    const std::set<std::string> contents = {std::string(1024, '0'), std::string(1024, 'a'), std::string(1024, 'c')};
    int shown = 0;
    for (int i = 0; i < 40; ++i) {
        const ProgramResult r = run_tool(machine, {"sector", "1", "0", "1", "--json"});
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        const std::string data = json::parse(r.output)["data"];
        EXPECT_TRUE(contents.count(data)) << data;
        shown += data[0] != '0';
    }
    EXPECT_GT(shown, 0) << "the writes were seen";
}

// map --follow while vex scans: the map is drawn again as the journal
// grows, the PNG rewritten whole each time, and the follower ends when vex
// does, with the map as it then is. The board runs at 2000 times the
// drive's speed, a whole-drive pass in some five seconds, so the journal's
// ring does not lap while the follower draws (a map read while the writer
// overwrites the records ahead of it knows fewer sectors than the one
// before, however slow the machine the test runs on).
TEST(ReportsInUse, MapFollowDrawsAScanAsItRunsAndEndsWithIt) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--no-defects", "--pace", "2000"});
    std::string scans;
    for (int i = 0; i < 200; ++i) scans += "c:0,ra\n";
    test_support::write_file(dir.file("scans.cmd"), scans);
    Background vex("vex", {"scans.cmd"}, machine, dir.path(), dir.file("vex.out"));
    ASSERT_TRUE(wait_until([&] {
        const ProgramResult r = run_tool(machine, {"journal", "--tail", "1"});
        return r.exit_status == 0 && !r.output.empty();
    }));
    const std::string png = dir.file("follow.png");
    const std::string followed = dir.file("follow.out");
    Background follower("cv4900-sim", {"--machine", machine, "map", "--follow", "--json", "--out", png}, machine,
                        dir.path(), followed);
    std::vector<json> maps;
    ASSERT_TRUE(wait_until([&] {
        maps = json_lines(test_support::read_file(followed));
        return maps.size() >= 3;
    })) << follower.errors();
    EXPECT_EQ(follower.errors().rfind("cv4900-sim: the machine " + machine + " is in use by vex (pid ", 0), 0u)
        << follower.errors();
    vex.kill_now();
    ASSERT_EQ(vex.wait_for_exit(), 128 + SIGKILL);
    EXPECT_EQ(follower.wait_for_exit(), 0) << "the follower ends with the program it follows";

    maps = json_lines(test_support::read_file(followed));
    ASSERT_GE(maps.size(), 3u);
    std::uint64_t clean = 0;
    for (const json& m : maps) {
        const std::uint64_t now = m["states"]["clean"]["sectors"];
        EXPECT_GE(now, clean) << "the scan only adds clean sectors";
        clean = now;
    }
    EXPECT_GT(clean, maps.front()["states"]["clean"]["sectors"].get<std::uint64_t>()) << "drawn as it grew";
    const json final_map = json::parse(run_tool(machine, {"map", "--json"}).output);
    EXPECT_EQ(maps.back()["states"], final_map["states"]) << "the last map is the machine as vex left it";
    EXPECT_EQ(maps.back()["read_commands"], final_map["read_commands"]);

    // The picture is whole, with no temporary file left beside it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    EXPECT_EQ(static_cast<int>(image.width), maps.back()["image"]["width"].get<int>());
    png_image_free(&image);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("follow.png."), std::string::npos) << entry.path();
}

// A follower started on a free machine follows the first program that
// takes it, however short its run, and ends with it.
TEST(ReportsInUse, MapFollowStartedFirstEndsWithTheProgramThatCameAfter) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
    const std::string followed = dir.file("follow.out");
    Background follower("cv4900-sim", {"--machine", machine, "map", "--follow", "--json"}, machine, dir.path(),
                        followed);
    ASSERT_TRUE(wait_until([&] { return !json_lines(test_support::read_file(followed)).empty(); }));
    test_support::write_file(dir.file("scan.cmd"), "cyl:4,heads:2\nc:0,ra\n");
    test_support::RunOptions options;
    options.args = {"scan.cmd"};
    options.machine = machine;
    options.work_dir = dir.path();
    options.input_is_null = true;
    ASSERT_EQ(test_support::run_program("vex", options).exit_status, 0);
    EXPECT_EQ(follower.wait_for_exit(), 0) << follower.errors();
    const std::vector<json> maps = json_lines(test_support::read_file(followed));
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.back()["states"]["clean"]["sectors"], 4 * 2 * 36) << "the last map shows the whole scan";
    EXPECT_EQ(follower.errors(), "") << "the machine was free when the follower began";
}

}  // namespace
