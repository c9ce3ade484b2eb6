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

#include <algorithm>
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

using test_support::ChildLimits;
using test_support::ProgramResult;

// Starts cv4900-sim with `args`; `then`, if given, runs in this process
// while it runs (and may kill it).
ProgramResult run_tool(const std::vector<std::string>& args, const ChildLimits& limits = {},
                       const std::function<void(pid_t)>& then = nullptr) {
    test_support::RunOptions options;
    options.args = args;
    options.input_is_null = true;
    return test_support::run_limited("cv4900-sim", options, limits, then);
}

ProgramResult tool(const std::string& machine, std::vector<std::string> args, const ChildLimits& limits = {}) {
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
    const ProgramResult r = tool(machine, {"--json", "info"});
    if (errors != nullptr) *errors = r.errors;
    return r.exit_status == 0 ? nlohmann::json::parse(r.output)["cylinders"].get<int>() : -1;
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
    const ProgramResult r = tool(machine, {"init", "--force", "--cylinders", "6", "--no-defects"}, {0, 64 * 1024});
    EXPECT_EQ(r.exit_status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "file-size limit")) << r.errors;
    EXPECT_TRUE(has(r.errors, "the machine " + machine + " is unchanged")) << r.errors;
    EXPECT_TRUE(machine_files(machine) == before) << "the old machine changed";
    EXPECT_EQ(cylinders_of(machine), 4);
}

// Under a file-size limit too small for a new board.state, a program ends
// with the reason rather than being killed by SIGXFSZ.
TEST_F(InitForce, AProgramUnderAFileSizeLimitEndsWithTheReason) {
    fs::remove(machine + "/board.state");
    const ProgramResult r = tool(machine, {"info"}, {0, 1024});
    EXPECT_EQ(r.exit_status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "board.state: the file would exceed the file-size limit")) << r.errors;
    EXPECT_EQ(cylinders_of(machine), 4);
}

// A directory at a name like that of a temporary file (machine.toml.new;
// init's are machine.toml.new-PID) does not stand in its way.
TEST_F(InitForce, AStrayEntryAtATemporaryNameDoesNotStopIt) {
    fs::create_directory(machine + "/machine.toml.new");
    const ProgramResult r = tool(machine, {"init", "--force", "--cylinders", "5", "--no-defects"});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(cylinders_of(machine), 5);
}

// Every state a kill can leave between the first file of the new machine
// and the last step of the change: each opens as the old machine or as the
// new one, whole, and the leftovers are gone. The states under .init-new
// and .init-ready are those an init of earlier versions left (no manifest:
// the files it built are known), and open the same way.
TEST_F(InitForce, EveryStateAKillCanLeaveOpensAsTheOldOrTheNewMachine) {
    const std::string built = dir.file("built");
    test_support::make_machine(built, {"--cylinders", "5", "--no-defects"});
    const auto old_files = machine_files(machine);
    const std::string manifest = "machine.toml\nmedia.img\ncmos.bin\n";
    struct State {
        const char* name;
        const char* staging;              // directory the built files are in
        std::vector<const char*> staged;  // built files in it
        std::vector<const char*> placed;  // built files already moved into place
        bool listed;                      // a manifest names the built files
        int cylinders;                    // the machine that opens
    };
    const State states[] = {
        {"building, image only", ".change.new", {"media.img"}, {}, false, 4},
        {"built, not committed", ".change.new", {"media.img", "cmos.bin", "machine.toml"}, {}, false, 4},
        {"built and listed, not committed", ".change.new", {"media.img", "cmos.bin", "machine.toml"}, {}, true, 4},
        {"committed", ".change", {"media.img", "cmos.bin", "machine.toml"}, {}, true, 5},
        {"description moved", ".change", {"media.img", "cmos.bin"}, {"machine.toml"}, true, 5},
        {"description and image moved", ".change", {"cmos.bin"}, {"machine.toml", "media.img"}, true, 5},
        {"all moved", ".change", {}, {"media.img", "cmos.bin", "machine.toml"}, true, 5},
        {"all moved, renamed back", ".change.new", {}, {"media.img", "cmos.bin", "machine.toml"}, true, 5},
        {"earlier version: building, image only", ".init-new", {"media.img"}, {}, false, 4},
        {"earlier version: built, not switched", ".init-new", {"media.img", "cmos.bin", "machine.toml"}, {}, false, 4},
        {"earlier version: switched", ".init-ready", {"media.img", "cmos.bin", "machine.toml"}, {}, false, 5},
        {"earlier version: image moved", ".init-ready", {"cmos.bin", "machine.toml"}, {"media.img"}, false, 5},
        {"earlier version: image and cmos moved", ".init-ready", {"machine.toml"}, {"media.img", "cmos.bin"}, false, 5},
        {"earlier version: all moved", ".init-ready", {}, {"media.img", "cmos.bin", "machine.toml"}, false, 5},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        for (const auto& [name, content] : old_files) test_support::write_file(machine + "/" + name, content);
        fs::create_directory(machine + "/" + s.staging);
        for (const char* f : s.staged) fs::copy_file(built + "/" + f, machine + "/" + s.staging + "/" + f);
        for (const char* f : s.placed)
            fs::copy_file(built + "/" + f, machine + "/" + f, fs::copy_options::overwrite_existing);
        if (s.listed) test_support::write_file(machine + "/" + s.staging + "/manifest", manifest);
        std::string errors;
        EXPECT_EQ(cylinders_of(machine, &errors), s.cylinders) << errors;
        for (const char* leftover : {".change.new", ".change", ".init-new", ".init-ready"}) {
            EXPECT_FALSE(fs::exists(machine + "/" + leftover)) << leftover;
            fs::remove_all(machine + "/" + leftover);
        }
        const std::string image = test_support::read_file(machine + "/media.img");
        EXPECT_TRUE(image ==
                    (s.cylinders == 4 ? old_files.at("media.img") : test_support::read_file(built + "/media.img")));
    }
}

// A change to a machine of one drive over one of two, found committed:
// drive 1's image and kept state go with the old machine, whether the
// change is listed in a manifest or is one an init of earlier versions left.
TEST_F(InitForce, ACommittedChangeToOneDriveLeavesNoSecondDrive) {
    const std::string two = dir.file("two");
    const std::string one = dir.file("one");
    test_support::make_machine(two, {"--cylinders", "4", "--no-defects", "--drives", "2"});
    test_support::sim_tool(two, {"info"});  // powered on: board.state is there
    // and drive1.state, as beside a board.state of version 1
    test_support::write_file(two + "/drive1.state", std::string(56, '\0'));
    test_support::make_machine(one, {"--cylinders", "5", "--no-defects"});
    for (const char* staging : {".change", ".init-ready"}) {
        SCOPED_TRACE(staging);
        const std::string m = dir.file(std::string("m") + staging);
        fs::copy(two, m);
        ASSERT_TRUE(fs::exists(m + "/drive1.state"));
        fs::create_directory(m + "/" + staging);
        for (const char* f : {"media.img", "cmos.bin", "machine.toml"})
            fs::copy_file(one + "/" + f, m + "/" + staging + "/" + f);
        if (std::string(staging) == ".change")
            test_support::write_file(m + "/" + staging + "/manifest", "machine.toml\nmedia.img\ncmos.bin\n");
        std::string errors;
        EXPECT_EQ(cylinders_of(m, &errors), 5) << errors;
        EXPECT_FALSE(fs::exists(m + "/media1.img"));
        EXPECT_FALSE(fs::exists(m + "/drive1.state"));
        EXPECT_FALSE(fs::exists(m + "/" + staging));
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
        const ProgramResult r =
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
    const ProgramResult r = tool(machine, {"init", "--cylinders", "6", "--no-defects"}, {0, 64 * 1024});
    EXPECT_EQ(r.exit_status, 1) << r.errors;
    EXPECT_TRUE(has(r.errors, "file-size limit")) << r.errors;
    EXPECT_FALSE(fs::exists(machine)) << "the failed init left files";
    const ProgramResult again = tool(machine, {"init", "--cylinders", "6", "--no-defects"});
    EXPECT_EQ(again.exit_status, 0) << again.errors;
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

    const ProgramResult first = tool(mount_point + "/new", {"init", "--cylinders", "4", "--no-defects"});
    EXPECT_EQ(first.exit_status, 1) << first.errors;
    EXPECT_TRUE(has(first.errors, "the filesystem is full")) << first.errors;
    EXPECT_FALSE(fs::exists(mount_point + "/new"));

    const ProgramResult replace = tool(machine, {"init", "--force", "--cylinders", "5", "--no-defects"});
    EXPECT_EQ(replace.exit_status, 1) << replace.errors;
    EXPECT_TRUE(has(replace.errors, "the filesystem is full")) << replace.errors;
    EXPECT_TRUE(has(replace.errors, "is unchanged")) << replace.errors;
    EXPECT_TRUE(machine_files(machine) == before);
    EXPECT_EQ(cylinders_of(machine), 4);
}

// A full disk under the tool's other writers: a snapshot, a long import,
// a picture. Each says so and leaves nothing half made behind.
TEST_F(FullFilesystem, SnapshotsImportsAndPicturesSayTheDiskIsFullAndLeaveNothingHalfMade) {
    const std::string machine = mount_point + "/machine";
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    std::string list;
    for (int c = 0; c < 4; ++c)
        for (int b = 0; b < 2000; ++b) list += std::to_string(c) + " 0 " + std::to_string(b * 10) + " 8\n";
    const std::string label = dir.file("long.label");
    test_support::write_file(label, list);
    fill();
    // A journal could not start on a disk this small; the reports read
    // without one.
    std::string toml = test_support::read_file(machine + "/machine.toml");
    toml.replace(toml.find("journal = 1000000"), 17, "journal = 0");
    test_support::write_file(machine + "/machine.toml", toml);
    fs::remove(machine + "/journal.bin");
    const std::vector<std::string> commands[] = {
        {"snapshot", "save", "full"},
        {"defects", "import", label, "--format", "label"},
        {"map", "--out", mount_point + "/map.png"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        auto before = test_support::directory_tree(mount_point);
        before.erase("machine/lock");
        const ProgramResult r = tool(machine, command);
        EXPECT_EQ(r.exit_status, 1) << r.errors;
        EXPECT_TRUE(has(r.errors, "the filesystem is full")) << r.errors;
        auto after = test_support::directory_tree(mount_point);
        after.erase("machine/lock");
        after.erase("machine/snapshots");  // the folder alone, made before the copy
        before.erase("machine/snapshots");
        EXPECT_EQ(after, before);
    }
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
            const ProgramResult r = tool(machine, {command});
            EXPECT_NE(r.exit_status, 0);
            EXPECT_LT(r.exit_status, 128) << r.errors;
            const bool init_refuses_to_replace = std::string(command) == "init" && std::string(p.file) != "lock";
            EXPECT_TRUE(has(r.errors, init_refuses_to_replace ? "already exists" : p.message)) << r.errors;
            EXPECT_EQ(test_support::read_file(outside), kept);
        }
    }
}

// A link planted at a name the store stages or commits a change under, or
// at a snapshot being saved, points to a directory laid out as a change:
// the next program removes the link, moves nothing out of what it points
// to, and the next change goes through.
TEST(HostileDirectory, ALinkAtAChangesNameIsRemovedAndItsTargetKept) {
    for (const char* name : {".change", ".change.new", ".restore", ".init-ready", "snapshots/.new-x"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string machine = dir.file("machine");
        const std::string outside = dir.file("outside");
        test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
        test_support::sim_tool(machine, {"snapshot", "save", "kept"});
        test_support::make_machine(outside, {"--cylinders", "6", "--no-defects"});
        test_support::write_file(outside + "/manifest", "machine.toml\nmedia.img\ncmos.bin\n");
        const auto kept = test_support::directory_tree(outside);
        fs::create_symlink(outside, machine + "/" + name);
        EXPECT_EQ(cylinders_of(machine), 4);
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine + "/" + name)));
        EXPECT_EQ(test_support::directory_tree(outside), kept);
        const ProgramResult r = tool(machine, {"init", "--force", "--cylinders", "5", "--no-defects"});
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(cylinders_of(machine), 5);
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
    const ProgramResult r = tool(machine, {"init", "--force", "--cylinders", "3", "--no-defects"});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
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
        const ProgramResult r = tool(machine, command, {NOBODY});
        EXPECT_EQ(r.exit_status, 1) << r.errors;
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
        const ProgramResult r = tool(machine, {command}, {NOBODY});
        EXPECT_EQ(r.exit_status, 0) << command << ": " << r.errors;
    }
}

// Every entry under `dir` that is not the user's, never followed through a
// link, with its owner.
std::vector<std::string> not_owned_by(const std::string& dir, uid_t uid) {
    std::vector<std::string> others;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || st.st_uid != uid || st.st_gid != uid)
            others.push_back(entry.path().string() + " (" + std::to_string(st.st_uid) + ":" +
                             std::to_string(st.st_gid) + ")");
    }
    return others;
}

// Every command root runs on a user's machine of two drives, each file and
// folder it makes or replaces there (snapshots, restored files, a new
// description, the journal, the drives' states) is the user's; the user's
// own runs then go on working.
TEST(HostileDirectory, EveryCommandRootRunsOnAUsersMachineLeavesItsFilesTheUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string machine = dir.file("machine");
    fs::create_directory(machine);
    ASSERT_EQ(chown(machine.c_str(), NOBODY, NOBODY), 0);
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects", "--drives", "2"});
    const std::string label = dir.file("label");
    test_support::write_file(label, "1 0 100 8\n2 1 300 16\n");
    struct Step {
        const char* name;
        std::string program;
        std::vector<std::string> args;  // for cv4900-sim after --machine DIR
        std::string input;
        const char* makes;  // what the step leaves in the machine, if anything new
    };
    const Step steps[] = {
        {"info", "cv4900-sim", {"info"}, "", "board.state"},
        {"vex on both drives", "vex", {}, "d:1,r\nd:0,r\nquit\n", "journal.bin"},
        {"defects add",
         "cv4900-sim",
         {"defects", "add", "--cylinder", "1", "--head", "0", "--byte", "9", "--bits", "2"},
         "",
         nullptr},
        {"defects import", "cv4900-sim", {"defects", "import", label, "--format", "label"}, "", nullptr},
        {"defects clear on drive 1", "cv4900-sim", {"--drive", "1", "defects", "clear"}, "", nullptr},
        {"power-cycle", "cv4900-sim", {"power-cycle"}, "", "board.state"},
        {"snapshot save", "cv4900-sim", {"snapshot", "save", "first"}, "", "snapshots/first/media1.img"},
        {"snapshot restore", "cv4900-sim", {"snapshot", "restore", "first"}, "", "media1.img"},
        {"snapshot save again", "cv4900-sim", {"snapshot", "save", "second"}, "", "snapshots/second"},
        {"snapshot delete", "cv4900-sim", {"snapshot", "delete", "first"}, "", nullptr},
        {"repair", "cv4900-sim", {"repair"}, "", "cmos.bin"},
        {"init --force",
         "cv4900-sim",
         {"init", "--force", "--cylinders", "4", "--drives", "2", "--no-defects"},
         "",
         "media1.img"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (std::string(step.name) == "repair") fs::remove(machine + "/cmos.bin");
        test_support::RunOptions options;
        options.input = step.input;
        if (step.program == "cv4900-sim") {
            options.args = {"--machine", machine};
            options.args.insert(options.args.end(), step.args.begin(), step.args.end());
        } else {
            options.machine = machine;
        }
        const ProgramResult r = test_support::run_program(step.program, options);
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        if (step.makes != nullptr) { EXPECT_TRUE(fs::exists(machine + "/" + step.makes)) << step.makes; }
        const auto others = not_owned_by(machine, NOBODY);
        EXPECT_TRUE(others.empty()) << "not the user's: " << others.front();
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"snapshot", "restore", "second"},
          std::vector<std::string>{"snapshot", "delete", "second"}, std::vector<std::string>{"power-cycle"}}) {
        const ProgramResult r = tool(machine, command, {NOBODY});
        EXPECT_EQ(r.exit_status, 0) << command[0] << ": " << r.errors;
    }
}

// Under a file-size limit every command that writes ends with the reason
// (never SIGXFSZ) and leaves nothing half made: the machine and its
// snapshots as they were, no temporary file, the old picture in place.
TEST(FileSizeLimit, EveryCommandThatWritesEndsWithTheReasonAndLeavesNothingHalfMade) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "40", "--heads", "4", "--no-defects"});
    test_support::sim_tool(machine, {"info"});
    test_support::sim_tool(machine, {"snapshot", "save", "base"});
    // 40000 defects: a description of some 3 MB.
    std::string list;
    for (int c = 0; c < 40; ++c)
        for (int h = 0; h < 4; ++h)
            for (int b = 0; b < 250; ++b)
                list += std::to_string(c) + " " + std::to_string(h) + " " + std::to_string(b * 80) + " 8\n";
    const std::string label = dir.file("long.label");
    test_support::write_file(label, list);
    const std::string pictures = dir.file("pictures");
    fs::create_directory(pictures);
    test_support::write_file(pictures + "/map.png", "the picture before");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        rlim_t limit;
    };
    const Case cases[] = {
        {"snapshot save", {"snapshot", "save", "new"}, 1 << 20},
        {"snapshot restore", {"snapshot", "restore", "base"}, 1 << 20},
        {"defects import", {"defects", "import", label, "--format", "label"}, 1 << 20},
        {"map --out", {"map", "--out", pictures + "/map.png"}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = test_support::directory_tree(machine);
        before.erase("lock");
        const auto pictures_before = test_support::directory_tree(pictures);
        const ProgramResult r = tool(machine, c.args, {0, c.limit});
        EXPECT_EQ(r.exit_status, 1) << r.errors;
        EXPECT_TRUE(has(r.errors, "the file would exceed the file-size limit (ulimit -f)")) << r.errors;
        auto after = test_support::directory_tree(machine);
        after.erase("lock");
        EXPECT_EQ(after, before);
        EXPECT_EQ(test_support::directory_tree(pictures), pictures_before);
    }
}

// Programs started together, round after round: each one refused names a
// holder of its own round (a program that had already left, from an
// earlier round, never), or says the holder could not be told; whatever
// instant of the holder's start or end it met.
TEST(LockedMachine, EveryRefusalOfProgramsStartedTogetherNamesALiveHolder) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "2", "--heads", "1", "--no-defects"});
    int refusals = 0;
    int untold = 0;
    for (int round = 0; round < 30; ++round) {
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
            if (has(errors, "is in use by another program (which one could not be told)")) {
                ++untold;
                continue;
            }
            const std::string named = "is in use by cv4900-sim (pid ";
            ASSERT_TRUE(has(errors, named)) << errors;
            const pid_t holder = std::atoi(errors.c_str() + errors.find(named) + named.size());
            EXPECT_NE(holder, pids[i]) << errors;
            EXPECT_NE(std::find(pids.begin(), pids.end(), holder), pids.end())
                << "round " << round << " names a holder of another round: " << errors;
        }
    }
    RecordProperty("refusals", refusals);
    RecordProperty("holder_not_told", untold);
}

// A program killed while taking the lock leaves its new lock file
// (.lock-PID), one killed while replacing a file the new one
// (machine.toml.new-PID); the next program to take the lock removes them
// once that process is gone, and leaves a live one's and anything else
// alone.
TEST(LockedMachine, NewFilesAKilledProgramLeftAreRemovedByTheNextHolder) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "2", "--heads", "1", "--no-defects"});
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(getpid());
    for (const std::string& name :
         {".lock-" + dead, "machine.toml.new-" + dead, "cmos.bin.new-" + dead, ".lock-" + live,
          "machine.toml.new-" + live, "notes.new-" + dead, ".lock-" + dead + "x"})
        test_support::write_file(machine + "/" + name, "left\n");
    const ProgramResult r = tool(machine, {"info"});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    for (const std::string& name : {".lock-" + dead, "machine.toml.new-" + dead, "cmos.bin.new-" + dead})
        EXPECT_FALSE(fs::exists(machine + "/" + name)) << name;
    for (const std::string& name :
         {".lock-" + live, "machine.toml.new-" + live, "notes.new-" + dead, ".lock-" + dead + "x"})
        EXPECT_TRUE(fs::exists(machine + "/" + name)) << name;
}

}  // namespace
