// SPDX-License-Identifier: MIT
// A machine directory that fails or fights back: init --force that fails or
// is killed at any instant, a file-size limit, links planted in the
// directory, another user's directory, root at work on a user's machine and
// many programs starting at once. Nothing outside the machine is touched,
// the machine stays one that opens, and every refusal says what it refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

struct ToolRun {
    int status = -1;  // the exit code, or 128 + signal
    std::string output;
    std::string errors;
};

struct Limits {
    uid_t uid = 0;                     // 0: as this process
    rlim_t file_size = RLIM_INFINITY;  // bytes
};

// Starts cv4900-sim with `args`; `then`, if given, runs in this process
// while it runs (and may kill it).
ToolRun run_tool(const std::vector<std::string>& args, const Limits& limits = {},
                 const std::function<void(pid_t)>& then = nullptr) {
    TempDir io;
    const std::string out_path = io.file("out");
    const std::string err_path = io.file("err");
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> text{test_support::bin_path("cv4900-sim")};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        unsetenv("CV4900_MACHINE");
        const rlimit limit{limits.file_size, limits.file_size};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (limits.uid != 0 && (setgid(limits.uid) != 0 || setuid(limits.uid) != 0)) _exit(120);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(out);
    close(err);
    if (then) then(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = test_support::read_file(out_path);
    r.errors = test_support::read_file(err_path);
    return r;
}

ToolRun tool(const std::string& machine, std::vector<std::string> args, const Limits& limits = {}) {
    args.insert(args.begin(), {"--machine", machine});
    return run_tool(args, limits);
}

// Every entry of the machine directory but the lock, with its content.
std::map<std::string, std::string> machine_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "lock")
            files[name] = entry.is_directory() ? "<dir>" : test_support::read_file(entry.path().string());
    }
    return files;
}

int cylinders_of(const std::string& machine, std::string* errors = nullptr) {
    const ToolRun r = tool(machine, {"--json", "info"});
    if (errors != nullptr) *errors = r.errors;
    return r.status == 0 ? nlohmann::json::parse(r.output)["cylinders"].get<int>() : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InitForce : public ::testing::Test {
protected:
    void SetUp() override {
        machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
        test_support::sim_tool(machine, {"info"});  // powered on: board.state is there
    }
    TempDir dir;
    std::string machine;
};

// The new image is larger than the file-size limit allows: init fails with
// a message (no SIGXFSZ) and the old machine is exactly as it was.
TEST_F(InitForce, AFailedInitLeavesTheOldMachineWholeAndSaysSo) {
    const auto before = machine_files(machine);
    const ToolRun r = tool(machine, {"init", "--force", "--cylinders", "6", "--no-defects"}, {0, 64 * 1024});
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "file-size limit")) << r.errors;
    EXPECT_TRUE(has(r.errors, "the machine " + machine + " is unchanged")) << r.errors;
    EXPECT_TRUE(machine_files(machine) == before) << "the old machine changed";
    EXPECT_EQ(cylinders_of(machine), 4);
}

// Under a file-size limit too small for a new board.state, a program ends
// with the reason rather than being killed by SIGXFSZ.
TEST_F(InitForce, AProgramUnderAFileSizeLimitEndsWithTheReason) {
    fs::remove(machine + "/board.state");
    const ToolRun r = tool(machine, {"info"}, {0, 1024});
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "board.state: the file would exceed the file-size limit")) << r.errors;
    EXPECT_EQ(cylinders_of(machine), 4);
}

// Names init once used for its own temporary files no longer stand in its way.
TEST_F(InitForce, AStrayEntryWhereInitOnceWroteDoesNotStopIt) {
    fs::create_directory(machine + "/machine.toml.new");
    const ToolRun r = tool(machine, {"init", "--force", "--cylinders", "5", "--no-defects"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(cylinders_of(machine), 5);
}

// Every state a kill can leave between the first file of the new machine
// and the last step of the switch: each opens as the old machine or as the
// new one, whole, and the leftovers are gone.
TEST_F(InitForce, EveryStateAKillCanLeaveOpensAsTheOldOrTheNewMachine) {
    const std::string built = dir.file("built");  // the files of a new machine
    test_support::make_machine(built, {"--cylinders", "5", "--no-defects"});
    const auto old_files = machine_files(machine);
    struct State {
        const char* name;
        const char* staging;              // directory the built files are in
        std::vector<const char*> staged;  // built files in it
        std::vector<const char*> placed;  // built files already moved into place
        int cylinders;                    // the machine that opens
    };
    const State states[] = {
        {"building, image only", ".init-new", {"media.img"}, {}, 4},
        {"built, not switched", ".init-new", {"media.img", "cmos.bin", "machine.toml"}, {}, 4},
        {"switched", ".init-ready", {"media.img", "cmos.bin", "machine.toml"}, {}, 5},
        {"image moved", ".init-ready", {"cmos.bin", "machine.toml"}, {"media.img"}, 5},
        {"image and cmos moved", ".init-ready", {"machine.toml"}, {"media.img", "cmos.bin"}, 5},
        {"all moved", ".init-ready", {}, {"media.img", "cmos.bin", "machine.toml"}, 5},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        for (const auto& [name, content] : old_files) test_support::write_file(machine + "/" + name, content);
        fs::create_directory(machine + "/" + s.staging);
        for (const char* f : s.staged) fs::copy_file(built + "/" + f, machine + "/" + s.staging + "/" + f);
        for (const char* f : s.placed)
            fs::copy_file(built + "/" + f, machine + "/" + f, fs::copy_options::overwrite_existing);
        std::string errors;
        EXPECT_EQ(cylinders_of(machine, &errors), s.cylinders) << errors;
        EXPECT_FALSE(fs::exists(machine + "/.init-new"));
        EXPECT_FALSE(fs::exists(machine + "/.init-ready"));
        fs::remove_all(machine + "/.init-new");
        fs::remove_all(machine + "/.init-ready");
        if (s.cylinders == 4) { EXPECT_EQ(test_support::read_file(machine + "/media.img"), old_files.at("media.img")); }
    }
}

// kill -9 at instants spread over a whole init --force: the machine opens
// every time, as the one before or the one init was building.
TEST_F(InitForce, KilledAtAnyInstantLeavesAMachineThatOpens) {
    // The kills are spread over the time one init takes here (its flushes
    // to the disk take most of it).
    const auto start = std::chrono::steady_clock::now();
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    const auto init_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    int previous = 4;
    std::set<int> seen;
    for (int trial = 0; trial < 40; ++trial) {
        const int next = previous == 4 ? 5 : 4;
        const auto delay_us = static_cast<useconds_t>(init_us * trial / 40);
        const ToolRun r =
            run_tool({"--machine", machine, "init", "--force", "--no-defects", "--cylinders", std::to_string(next)}, {},
                     [delay_us](pid_t pid) {
                         usleep(delay_us);
                         kill(pid, SIGKILL);
                     });
        std::string errors;
        const int now = cylinders_of(machine, &errors);
        ASSERT_TRUE(now == previous || now == next) << "trial " << trial << ": " << errors;
        if (now == next) seen.insert(trial);
        previous = now;
    }
    RecordProperty("switched", static_cast<int>(seen.size()));
}

TEST(InitFailing, AFirstInitThatFailsLeavesNothingBehind) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    const ToolRun r = tool(machine, {"init", "--cylinders", "6", "--no-defects"}, {0, 64 * 1024});
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "file-size limit")) << r.errors;
    EXPECT_FALSE(fs::exists(machine)) << "the failed init left files";
    const ToolRun again = tool(machine, {"init", "--cylinders", "6", "--no-defects"});
    EXPECT_EQ(again.status, 0) << again.errors;
}

// A small filesystem of its own, filled to the last block.
class FullFilesystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small filesystem";
        mount_point = dir.file("full");
        fs::create_directory(mount_point);
        const std::string command = "mount -t tmpfs -o size=512k tmpfs " + mount_point + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount a filesystem here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(mount_point.c_str(), MNT_DETACH);
    }
    void fill() {
        const int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {}
        close(fd);
    }
    TempDir dir;
    std::string mount_point;
    bool mounted = false;
};

// A full disk: init ends with a message and leaves nothing (or the old
// machine as it was), and a machine already there still opens.
TEST_F(FullFilesystem, InitSaysSoAndLeavesNothingAndOtherMachinesStillOpen) {
    const std::string machine = mount_point + "/machine";
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    fill();
    const auto before = machine_files(machine);

    const ToolRun first = tool(mount_point + "/new", {"init", "--cylinders", "4", "--no-defects"});
    EXPECT_EQ(first.status, 1) << first.errors;
    EXPECT_TRUE(has(first.errors, "the filesystem is full")) << first.errors;
    EXPECT_FALSE(fs::exists(mount_point + "/new"));

    const ToolRun replace = tool(machine, {"init", "--force", "--cylinders", "5", "--no-defects"});
    EXPECT_EQ(replace.status, 1) << replace.errors;
    EXPECT_TRUE(has(replace.errors, "the filesystem is full")) << replace.errors;
    EXPECT_TRUE(has(replace.errors, "is unchanged")) << replace.errors;
    EXPECT_TRUE(machine_files(machine) == before);
    EXPECT_EQ(cylinders_of(machine), 4);
}

struct Plant {
    const char* name;
    const char* file;     // the machine file replaced by a link to the outside file
    const char* message;  // the refusal names this
    bool hard = false;    // a hard link rather than a symbolic one
};

// A link planted in the machine directory is refused, with its name, and
// the file it points to stays as it was, whichever program meets it.
TEST(HostileDirectory, LinksInTheMachineDirectoryAreRefusedAndTheirTargetsKept) {
    const Plant plants[] = {
        {"lock", "lock", "lock is a symbolic link"},
        {"board state", "board.state", "board.state is a symbolic link"},
        {"cmos", "cmos.bin", "cmos.bin is a symbolic link"},
        {"description", "machine.toml", "machine.toml is a symbolic link"},
        {"image", "media.img", "media.img is a symbolic link"},
        {"image hard link", "media.img", "media.img has other names", true},
    };
    for (const Plant& p : plants) {
        for (const char* command : {"info", "init"}) {
            SCOPED_TRACE(std::string(p.name) + " / " + command);
            TempDir dir;
            const std::string machine = dir.file("machine");
            test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
            test_support::sim_tool(machine, {"info"});
            const std::string outside = dir.file("precious");
            fs::copy_file(machine + "/" + p.file, outside);
            const std::string kept = test_support::read_file(outside);
            fs::remove(machine + "/" + p.file);
            if (p.hard)
                fs::create_hard_link(outside, machine + "/" + p.file);
            else
                fs::create_symlink(outside, machine + "/" + p.file);
            const ToolRun r = tool(machine, {command});
            EXPECT_NE(r.status, 0);
            EXPECT_LT(r.status, 128) << r.errors;
            const bool init_refuses_to_replace = std::string(command) == "init" && std::string(p.file) != "lock";
            EXPECT_TRUE(has(r.errors, init_refuses_to_replace ? "already exists" : p.message)) << r.errors;
            EXPECT_EQ(test_support::read_file(outside), kept);
        }
    }
}

// init --force replaces a planted link, never what it points to.
TEST(HostileDirectory, InitForceReplacesALinkNotItsTarget) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    const std::string other = dir.file("other");
    test_support::make_machine(other, {"--cylinders", "4", "--no-defects"});
    const std::string kept = test_support::read_file(other + "/media.img");
    fs::remove(machine + "/media.img");
    fs::create_symlink(other + "/media.img", machine + "/media.img");
    const ToolRun r = tool(machine, {"init", "--force", "--cylinders", "3", "--no-defects"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_FALSE(fs::is_symlink(machine + "/media.img"));
    EXPECT_EQ(test_support::read_file(other + "/media.img"), kept);
    EXPECT_EQ(cylinders_of(machine), 3);
    EXPECT_EQ(cylinders_of(other), 4);
}

// A directory that belongs to someone else, left open for anyone to write
// (like one prepared under /tmp), is refused.
TEST(HostileDirectory, AnotherUsersMachineDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    chmod(machine.c_str(), 0777);
    for (const auto& entry : fs::directory_iterator(machine)) chmod(entry.path().c_str(), 0666);
    const auto before = machine_files(machine);
    const std::vector<std::vector<std::string>> commands = {{"info"}, {"power-cycle"}, {"init", "--force"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const ToolRun r = tool(machine, command, {NOBODY});
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_TRUE(has(r.errors, "belongs to another user")) << r.errors;
    }
    EXPECT_TRUE(machine_files(machine) == before);
}

// Root running on a user's machine leaves every file it makes the user's,
// so the user's own runs go on working.
TEST(HostileDirectory, FilesRootMakesInAUsersMachineAreTheUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string machine = dir.file("machine");
    fs::create_directory(machine);
    ASSERT_EQ(chown(machine.c_str(), NOBODY, NOBODY), 0);
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    test_support::sim_tool(machine, {"defects", "add", "--cylinder", "1", "--head", "0", "--byte", "9", "--bits", "2"});
    for (const auto& entry : fs::directory_iterator(machine)) {
        struct stat st {};
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, NOBODY) << entry.path();
        EXPECT_EQ(st.st_gid, NOBODY) << entry.path();
    }
    for (const char* command : {"info", "power-cycle"}) {
        const ToolRun r = tool(machine, {command}, {NOBODY});
        EXPECT_EQ(r.status, 0) << command << ": " << r.errors;
    }
}

// Programs started together: each one refused names the holder, never
// "another program", whatever instant of the holder's start or end it met.
TEST(LockedMachine, EveryRefusalOfProgramsStartedTogetherNamesTheHolder) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "2", "--heads", "1", "--no-defects"});
    int refusals = 0;
    for (int round = 0; round < 8; ++round) {
        std::vector<TempDir> logs(8);
        std::vector<pid_t> pids;
        for (TempDir& log : logs) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, log.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pids.push_back(test_support::spawn_program("cv4900-sim", {"--machine", machine, "info"}, {}, actions));
            posix_spawn_file_actions_destroy(&actions);
        }
        for (std::size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            waitpid(pids[i], &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
            ++refusals;
            const std::string errors = test_support::read_file(logs[i].file("err"));
            EXPECT_TRUE(has(errors, "is in use by cv4900-sim (pid ")) << errors;
        }
    }
    RecordProperty("refusals", refusals);
}

}  // namespace
