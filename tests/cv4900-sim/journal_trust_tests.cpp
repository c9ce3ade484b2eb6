// SPDX-License-Identifier: MIT
// cv4900-sim's journal when what it reads is hostile or moves under it:
// files whose text is no UTF-8 or holds escape sequences, old and stray
// files, values out of range on its command line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;
using test_support::run_tool;
using test_support::TempDir;
using test_support::wait_until;
namespace fs = std::filesystem;

constexpr std::size_t HEADER_BYTES = 4096;
constexpr std::size_t RECORD_BYTES = 64;
constexpr std::size_t PROGRAM_OFFSET = 24;

ProgramResult vex(const std::string& machine, const std::string& dir, const std::string& commands) {
    test_support::write_file(dir + "/run.cmd", commands);
    test_support::RunOptions options;
    options.args = {"run.cmd"};
    options.machine = machine;
    options.work_dir = dir;
    options.input_is_null = true;
    return test_support::run_program("vex", options);
}

// Overwrites `bytes` at `offset` of a file.
void patch(const std::string& path, std::size_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// No byte a terminal acts on: controls other than the line end, and no
// byte of a sequence that is no UTF-8 (JSON parses the rest).
bool terminal_safe(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0xff || c == 0xfe) return false;
    return true;
}

void set_capacity(const std::string& machine, int records) {
    const std::string path = machine + "/machine.toml";
    std::string toml = test_support::read_file(path);
    toml = std::regex_replace(toml, std::regex("journal = [0-9]+"), "journal = " + std::to_string(records));
    test_support::write_file(path, toml);
}

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(json::parse(line));
    return lines;
}

// journal --follow --json running in the background, its standard output
// and error in files.
class Follower {
public:
    Follower(const std::string& machine, const std::string& err_path) : out_path_(err_path + ".out") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = test_support::spawn_program("cv4900-sim", {"--machine", machine, "journal", "--follow", "--json"}, {},
                                           actions);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(pid_, 0);
    }
    ~Follower() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Whether the follower has the journal mapped: it has opened it.
    bool following() const {
        return test_support::read_file("/proc/" + std::to_string(pid_) + "/maps").find("journal.bin") !=
               std::string::npos;
    }
    // Whether the follower waits between two looks at the journal: what
    // was there when it began is shown, and it follows from there.
    bool waiting() const {
        const std::string proc = "/proc/" + std::to_string(pid_);
        if (test_support::read_file(proc + "/wchan").find("nanosleep") != std::string::npos) return true;
        const std::string call = test_support::read_file(proc + "/syscall");
        const std::string number = call.substr(0, call.find(' '));
        return number == "35" || number == "230";  // nanosleep, clock_nanosleep (x86-64)
    }
    // The complete lines written so far.
    std::vector<json> lines() const { return json_lines(test_support::read_file(out_path_)); }

private:
    std::string out_path_;
    pid_t pid_ = -1;
};

class JournalTrust : public ::testing::Test {
protected:
    void SetUp() override {
        machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    }
    TempDir dir;
    std::string machine;
};

// Every field read from a file is shown escaped, in text and in JSON: a
// journal's program name, a lock's holder, a line of a defect list.
TEST_F(JournalTrust, TextReadFromFilesIsShownEscapedNeverRaw) {
    ASSERT_EQ(vex(machine, dir.path(), "c:1,h:0,s:1,b:1,read\n").exit_status, 0);
    // A program field of twelve bytes: a title sequence and a byte that is no UTF-8.
    patch(machine + "/journal.bin", HEADER_BYTES + PROGRAM_OFFSET,
          std::string("\x1b]0;x\x07v\xff\x9b"
                      "2Ja",
                      12));
    const std::string escaped = "\\x1b]0;x\\x07v\\xff\\x9b2Ja";

    const ProgramResult text = run_tool(machine, {"journal"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    EXPECT_TRUE(terminal_safe(text.output)) << text.output;
    EXPECT_NE(text.output.find("  " + escaped + "  read-nr  C 1 H 0 S 1 x1"), std::string::npos) << text.output;

    const ProgramResult lines = run_tool(machine, {"journal", "--json"});
    ASSERT_EQ(lines.exit_status, 0) << lines.errors;
    EXPECT_EQ(json::parse(lines.output)["program"], escaped);
    const ProgramResult follow_filter = run_tool(machine, {"journal", "--json", "--program", "vex"});
    EXPECT_EQ(follow_filter.exit_status, 0) << follow_filter.errors;

    // A line of a label quoted in the refusal.
    test_support::write_file(dir.file("label.txt"), "1 0 \x1b[2J\xff 8\n");
    const ProgramResult label = run_tool(machine, {"defects", "import", dir.file("label.txt"), "--format", "label"});
    EXPECT_EQ(label.exit_status, 1);
    EXPECT_TRUE(terminal_safe(label.errors)) << label.errors;
    EXPECT_NE(label.errors.find("\\x1b[2J\\xff"), std::string::npos) << label.errors;

    // A lock whose holder's name is an escape sequence, held.
    const int lock = open((machine + "/lock").c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(lock, 0);
    // Its holder, this process, as the lock file names it.
    const std::string pid = std::to_string(getpid());
    const std::string holder = "vex\x1b]2;owned\x07 (pid " + pid + ")\n";
    ASSERT_EQ(write(lock, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    for (const char* program : {"cv4900-sim", "vex"}) {
        test_support::RunOptions options;
        if (std::string(program) == "cv4900-sim") options.args = {"--machine", machine, "power-cycle"};
        options.machine = machine;
        options.input_is_null = true;
        const ProgramResult refused = test_support::run_program(program, options);
        EXPECT_EQ(refused.exit_status, 1) << program;
        EXPECT_TRUE(terminal_safe(refused.errors)) << program << ": " << refused.errors;
        EXPECT_NE(refused.errors.find("in use by vex\\x1b]2;owned\\x07 (pid " + pid + ")"), std::string::npos)
            << program << ": " << refused.errors;
    }
    close(lock);
}

// Every value of journal and map out of its range is refused in one
// wording that gives the range; nothing runs.
TEST_F(JournalTrust, OutOfRangeValuesAreRefusedInOneWordingWithTheRange) {
    ASSERT_EQ(vex(machine, dir.path(), "c:1,h:0,s:1,b:1,read\n").exit_status, 0);
    const std::string tail = "--tail: must be a whole number from 0 to 2147483647 (is ";
    const std::string since =
        "--since: must be a board clock from 00:00:00.000 to 5124095:34:33.709, given as h:mm:ss.mmm, m:ss or "
        "seconds (is '";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"journal", "--tail", "-1"}, tail + "-1)"},
        {{"journal", "--tail", "99999999999999999999"}, tail + "99999999999999999999)"},
        {{"journal", "--tail", "2147483648"}, tail + "2147483648)"},
        {{"journal", "--tail", "1e3"}, tail + "1e3)"},
        {{"journal", "--since", "1:2:3:4"}, since + "1:2:3:4')"},
        {{"journal", "--since", "ten"}, since + "ten')"},
        {{"journal", "--since", "999999999:0:0"}, since + "999999999:0:0')"},
        {{"map", "--since", "1.x"}, since + "1.x')"},
        {{"map", "--since", "5124095:34:33.710"}, since + "5124095:34:33.710')"},
    };
    for (const auto& c : refused) {
        const ProgramResult r = run_tool(machine, c.args);
        EXPECT_EQ(r.exit_status, 2) << c.args[2] << ": a command line it cannot use";
        EXPECT_EQ(r.output, "") << c.args[2];
        EXPECT_EQ(r.errors.rfind("cv4900-sim: " + c.message + "\n", 0), 0u) << r.errors;
    }
    for (const std::vector<std::string>& taken : {std::vector<std::string>{"journal", "--tail", "2147483647"},
                                                  {"journal", "--tail", "0"},
                                                  {"journal", "--since", "5124095:34:33.709"},
                                                  {"map", "--since", "0:00:00.000"}}) {
        const ProgramResult r = run_tool(machine, taken);
        EXPECT_EQ(r.exit_status, 0) << taken[2] << ": " << r.errors;
    }
}

// A journal of the version before this one is set aside as a damaged one
// is, and a new one begun; a directory where the journal is made is set
// aside too, rather than stopping every program.
TEST_F(JournalTrust, AnOlderJournalAndAStrayDirectoryAreSetAside) {
    ASSERT_EQ(vex(machine, dir.path(), "c:1,h:0,s:1,b:1,read\n").exit_status, 0);
    const std::string journal_file = machine + "/journal.bin";
    patch(journal_file, 8, std::string("\x01\x00\x00\x00", 4));  // version 1
    const std::string old_journal = test_support::read_file(journal_file);
    const ProgramResult shown = run_tool(machine, {"journal"});
    EXPECT_EQ(shown.exit_status, 1);
    EXPECT_NE(shown.errors.find("journal.bin was written by an older version (journal version 1); the next program "
                                "to use the machine keeps it as journal.bin.damaged"),
              std::string::npos)
        << shown.errors;
    ASSERT_EQ(vex(machine, dir.path(), "c:2,h:1,s:3,b:1,read\n").exit_status, 0);
    EXPECT_EQ(test_support::read_file(journal_file + ".damaged"), old_journal);
    const ProgramResult fresh = run_tool(machine, {"journal", "--json"});
    ASSERT_EQ(fresh.exit_status, 0) << fresh.errors;
    EXPECT_EQ(json::parse(fresh.output)["cylinder"], 2);

    // Twice, so the second finds the first one's place taken.
    for (int round = 0; round < 2; ++round) {
        fs::remove(journal_file);
        fs::create_directory(journal_file + ".new");
        test_support::write_file(journal_file + ".new/keep", "a file of someone's");
        const ProgramResult r = vex(machine, dir.path(), "c:0,h:0,s:1,b:1,read\n");
        EXPECT_EQ(r.exit_status, 0) << round << ": " << r.errors;
        EXPECT_EQ(r.errors, "") << round;
        EXPECT_TRUE(fs::is_regular_file(journal_file)) << round;
        EXPECT_FALSE(fs::exists(journal_file + ".new")) << round;
    }
    int set_aside = 0;
    for (const auto& entry : fs::directory_iterator(machine))
        if (entry.path().filename().string().rfind("journal.bin.new.damaged", 0) == 0) {
            EXPECT_EQ(test_support::read_file(entry.path().string() + "/keep"), "a file of someone's");
            ++set_aside;
        }
    EXPECT_EQ(set_aside, 2);
}

// A follower goes on with the journal a new capacity, a snapshot restore
// or init --force puts in the place of the one it follows, says so, and
// shows every command once.
TEST_F(JournalTrust, AFollowerGoesOnWithAJournalPutInPlaceOfItsOwn) {
    ASSERT_EQ(vex(machine, dir.path(), "c:0,h:0,s:1,b:1,read\n").exit_status, 0);
    ASSERT_EQ(run_tool(machine, {"snapshot", "save", "start"}).exit_status, 0);
    const std::string errors = dir.file("follower.err");
    Follower follower(machine, errors);
    ASSERT_TRUE(wait_until([&] { return follower.lines().size() == 1; }));

    const struct {
        const char* what;
        std::function<void()> replace;
    } steps[] = {
        {"a new capacity", [&] { set_capacity(machine, 50); }},
        {"a snapshot restore",
         [&] {
             ASSERT_EQ(run_tool(machine, {"snapshot", "restore", "start"}).exit_status, 0);
         }},
        {"init --force",
         [&] {
             test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
         }},
    };
    int cylinder = 0;
    for (const auto& step : steps) {
        step.replace();
        // Each step's read at a place of its own.
        ++cylinder;
        const std::string read =
            "c:" + std::to_string(cylinder % 3) + ",h:1,s:" + std::to_string(cylinder) + ",b:1,read\n";
        ASSERT_EQ(vex(machine, dir.path(), read).exit_status, 0) << step.what;
        ASSERT_TRUE(wait_until([&] { return follower.lines().size() == static_cast<std::size_t>(cylinder) + 1; }))
            << step.what << ": the follower saw " << follower.lines().size() << " commands; "
            << test_support::read_file(errors);
        const json last = follower.lines().back();
        EXPECT_EQ(last["sector"], cylinder) << step.what;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(follower.lines().size(), 4u) << "no command shown twice";
    const std::string said = test_support::read_file(errors);
    const std::regex notice(
        "cv4900-sim: (the journal [^ ]+ was replaced|a new journal was begun); following it "
        "from record [0-9]+\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(said.begin(), said.end(), notice), std::sregex_iterator()), 3) << said;
}

// The newest record's number, or -1.
long long newest_record(const std::string& machine) {
    const ProgramResult r = run_tool(machine, {"journal", "--json", "--tail", "1"});
    return r.exit_status == 0 && !r.output.empty() ? json::parse(r.output)["number"].get<long long>() : -1;
}

// A follower slower than the writer of a small ring is lapped, even in the
// middle of what it reads: it says how many records it lost, and those and
// the records shown add up to every record written.
TEST_F(JournalTrust, ALappedFollowerSaysHowManyRecordsItLost) {
    test_support::make_machine(machine, {"--cylinders", "20", "--no-defects"});
    set_capacity(machine, 100);
    ASSERT_EQ(vex(machine, dir.path(), "").exit_status, 0) << "an empty journal in place";
    const std::string errors = dir.file("follower.err");
    Follower follower(machine, errors);
    ASSERT_TRUE(wait_until([&] { return follower.following() && follower.waiting(); }));
    // vex scans on for some thousand of the follower's looks at the journal.
    std::string scans = "cyl:20\n";
    for (int i = 0; i < 400; ++i) scans += "c:0,ra\n";
    test_support::write_file(dir.file("scans.cmd"), scans);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    const pid_t scanner = test_support::spawn_program("vex", {"scans.cmd"}, {"CV4900_MACHINE=" + machine}, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(scanner, 0);
    ASSERT_TRUE(wait_until([&] { return newest_record(machine) > 400000 || waitpid(scanner, nullptr, WNOHANG) != 0; }));
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);

    const long long last = newest_record(machine);
    std::vector<json> shown;
    ASSERT_TRUE(wait_until([&] {
        shown = follower.lines();
        return !shown.empty() && shown.back()["number"] == last;
    })) << "the follower never caught up";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    long long previous = -1;
    for (const json& line : shown) {
        ASSERT_GT(line["number"].get<long long>(), previous) << "in order, none twice";
        previous = line["number"];
    }
    const std::string said = test_support::read_file(errors);
    const std::regex told(
        "cv4900-sim: ([0-9]+) records? (was|were) overwritten before (it|they) could be shown "
        "\\(the journal holds the last 100 commands\\)\n");
    long long lost = 0;
    std::size_t told_length = 0;
    for (auto it = std::sregex_iterator(said.begin(), said.end(), told); it != std::sregex_iterator(); ++it) {
        lost += std::stoll((*it)[1]);
        told_length += static_cast<std::size_t>(it->length());
    }
    EXPECT_EQ(told_length, said.size()) << "nothing else said: " << said;
    EXPECT_GT(lost, 0) << "the ring of 100 was lapped";
    EXPECT_EQ(static_cast<long long>(shown.size()) + lost, last + 1) << "every record shown or told lost: " << said;
}

// Under a file-size limit too small for a journal, vex runs, says once
// that the journal records nothing, and leaves no empty journal behind for
// the reports to call damaged.
TEST_F(JournalTrust, AJournalThatCannotBeMadeIsSaidAndLeavesNothing) {
    test_support::write_file(dir.file("run.cmd"), "c:1,h:0,s:1,b:1,read\nc:2,h:1,s:2,b:1,read\n");
    const std::string errors = dir.file("vex.err");
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        setenv("CV4900_MACHINE", machine.c_str(), 1);
        const std::string vex = test_support::bin_path("vex");
        execl(vex.c_str(), vex.c_str(), "run.cmd", static_cast<char*>(nullptr));
        _exit(121);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test_support::read_file(errors), "cv4900: the command journal " + machine +
                                                   "/journal.bin records nothing from board clock 00:00:00.000 on: "
                                                   "the file would exceed the file-size limit (ulimit -f)\n");
    EXPECT_FALSE(fs::exists(machine + "/journal.bin"));
    const ProgramResult r = run_tool(machine, {"journal"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("there is no journal in " + machine), std::string::npos) << r.errors;
}

}  // namespace
