// SPDX-License-Identifier: MIT
// cv4900-sim snapshot: saving, restoring byte for byte after a destructive
// format, sparse copies, restores cut short by a kill, names and the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/velta/velta_run.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;

const char* const FILES[] = {"machine.toml", "media.img", "cmos.bin", "board.state"};

// Puts --machine before the subcommand and hands back the result unchecked, so the same helper
// serves commands that must fail; run_ok adds the check for those that must succeed.
ProgramResult tool(const std::string& dir, const std::vector<std::string>& args) {
    test_support::RunOptions options;
    options.args = {"--machine", dir};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    return test_support::run_program("cv4900-sim", options);
}

// The machine's files by name; board.state only when `with_state`.
std::map<std::string, std::string> machine_files(const std::string& dir, bool with_state = true) {
    std::map<std::string, std::string> files;
    for (const char* name : FILES) {
        const std::string path = dir + "/" + name;
        // The name becomes a std::string first, because comparing two char pointers would compare
        // addresses. A file that does not exist gets no entry, so two maps also differ when a file
        // has appeared or vanished.
        if ((with_state || std::string(name) != "board.state") && std::filesystem::exists(path))
            files[name] = test_support::read_file(path);
    }
    return files;
}

// st_blocks counts units of 512 bytes whatever the block size of the file system, so a sparse file
// yields less here than its length.
std::uint64_t allocated_bytes(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A velta format with its own interleave: every track written anew.
void velta_format(const velta_test::VeltaRun& velta, int cylinders, const std::string& interleave) {
    const auto r = velta.run({"0", std::to_string(cylinders), "2", "17", interleave, "306", "1"},
                             velta_test::accept_dialog() + "\r\r");
    // An ASSERT in a helper ends the helper and not its caller: the failure is recorded, but a
    // test that called this goes on with its next line.
    ASSERT_EQ(r.exit_status, 0);
}

void run_ok(const std::string& dir, const std::vector<std::string>& args) {
    ProgramResult r = tool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
}

// Takes the contents in memory as the reference, saves, changes both the media and the defect
// list, restores, and compares the machine and the snapshot's own directory with that reference.
TEST(Snapshot, RestoresTheMachineByteForByteAfterADestructiveFormat) {
    velta_test::VeltaRun velta({"--cylinders", "6", "--heads", "2"});
    run_ok(velta.machine(), {"defects", "add", "--cylinder", "2", "--head", "1", "--byte", "900", "--bits", "30"});
    velta_format(velta, 6, "1");
    const auto before = machine_files(velta.machine());
    // Without this count a file absent both before and after would go unnoticed, since
    // machine_files skips it on both sides.
    ASSERT_EQ(before.size(), 4u) << "the board's state is part of the machine";
    run_ok(velta.machine(), {"snapshot", "save", "before-format"});

    // Interleave 3 instead of 1 makes this format lay the tracks out differently; repeating the
    // first format could leave the same bytes and prove nothing.
    velta_format(velta, 6, "3");
    run_ok(velta.machine(), {"defects", "clear"});
    // Shows that there is something to undo. If the machine still equalled the reference, a
    // restore that did nothing would pass.
    ASSERT_NE(machine_files(velta.machine()), before);

    run_ok(velta.machine(), {"snapshot", "restore", "before-format"});
    EXPECT_EQ(machine_files(velta.machine()), before);
    EXPECT_EQ(machine_files(velta.machine() + "/snapshots/before-format"), before) << "the snapshot stays";

    ProgramResult listed = tool(velta.machine(), {"snapshot", "list", "--json"});
    ASSERT_EQ(listed.exit_status, 0) << listed.errors;
    const json list = json::parse(listed.output)["snapshots"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "before-format");
    // The time changes with each run, so its length alone is compared: 20 characters, as in the
    // sample.
    EXPECT_EQ(list[0]["time"].get<std::string>().size(), std::string("2026-01-01T00:00:00Z").size());
    EXPECT_GT(list[0]["size_on_disk"].get<std::uint64_t>(), 0u);

    run_ok(velta.machine(), {"snapshot", "delete", "before-format"});
    EXPECT_EQ(tool(velta.machine(), {"snapshot", "list"}).output, "no snapshots\n");
    EXPECT_EQ(machine_files(velta.machine()), before);
}

// A new machine has no board.state, so the restore has to remove the one that info created. A
// leftover would give the second map four entries against three.
TEST(Snapshot, ThePowerOffStateIsRestoredToo) {
    test_support::TempDir dir;
    test_support::make_machine(dir.file("m"), {"--cylinders", "3", "--heads", "1"});
    const auto powered_off = machine_files(dir.file("m"));
    ASSERT_EQ(powered_off.count("board.state"), 0u);
    run_ok(dir.file("m"), {"snapshot", "save", "off"});
    run_ok(dir.file("m"), {"info"});  // powers the board on: board.state appears
    run_ok(dir.file("m"), {"snapshot", "restore", "off"});
    EXPECT_EQ(machine_files(dir.file("m")), powered_off);
}

TEST(Snapshot, HolesOfTheMediaImageStayHoles) {
    test_support::TempDir dir;
    test_support::make_machine(dir.file("m"), {"--cylinders", "400", "--heads", "4"});
    run_ok(dir.file("m"), {"snapshot", "save", "sparse"});
    const std::string copy = dir.file("m/snapshots/sparse/media.img");
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(dir.file("m/media.img")));
    EXPECT_GT(std::filesystem::file_size(copy), 25u << 20);
    // Reading a hole gives zeros, so equal contents cannot show whether the holes were kept; the
    // allocated blocks can. The 64 KiB of slack leaves room for the file system to allocate the
    // copy a little differently, far less than the 25 MiB and more that a filled copy would take.
    EXPECT_LE(allocated_bytes(copy), allocated_bytes(dir.file("m/media.img")) + 64 * 1024);
    EXPECT_EQ(test_support::read_file(copy), test_support::read_file(dir.file("m/media.img")));
}

// Each test starts with the machine in state B and with snapshots of both states. The set-up goes
// through helpers because a constructor cannot contain ASSERT macros, which return from their
// function; a fatal failure in a helper still keeps the test body from running.
class InterruptedRestore : public testing::Test {
protected:
    // Two machines that differ in every file: A formatted with interleave 1,
    // B with interleave 3 and another defect list.
    InterruptedRestore() : velta({"--cylinders", "20", "--heads", "2", "--no-defects"}) {
        velta_format(velta, 20, "1");
        // board.state is left out of a and b because expect_it_opens runs info before the
        // comparisons, and info powers the board on.
        a = machine_files(velta.machine(), false);
        run_ok(velta.machine(), {"snapshot", "save", "a"});
        velta_format(velta, 20, "3");
        run_ok(velta.machine(), {"defects", "add", "--cylinder", "1", "--head", "1", "--byte", "77", "--bits", "5"});
        b = machine_files(velta.machine(), false);
        run_ok(velta.machine(), {"snapshot", "save", "b"});
    }

    std::string dir() const { return velta.machine(); }

    // Opens the machine as any program would.
    void expect_it_opens() {
        // Running info is also what triggers the recovery: it finishes or discards whatever an
        // interrupted command left. Callers therefore look at the files after this call, and tests
        // that plant leftovers under other names check those names themselves.
        ProgramResult r = tool(dir(), {"info"});
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir() + "/.restore"));
        EXPECT_FALSE(std::filesystem::exists(dir() + "/.restore.new"));
    }

    velta_test::VeltaRun velta;
    // The contents are held in memory, so a comparison does not depend on the snapshots on disk
    // still being right.
    std::map<std::string, std::string> a;
    std::map<std::string, std::string> b;
};

TEST_F(InterruptedRestore, AKillAtAnyMomentLeavesTheOldMachineOrTheSnapshot) {
    // Tells which state the directory holds now; each step asks for the other one, so a completed
    // restore is visible.
    bool now_b = true;
    int switched = 0;
    for (int step = 0; step < 16; ++step) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const pid_t pid = test_support::spawn_program(
            "cv4900-sim", {"--machine", dir(), "snapshot", "restore", now_b ? "a" : "b"}, {}, actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(pid, 0);
        // The delay grows by 4 ms a step, from 0 to 60 ms, to spread the kills from the start of
        // the program to well into its work.
        usleep(static_cast<useconds_t>(step * 4000));
        // A child that has already finished stays a zombie until waitpid, so its pid cannot have
        // passed to another process and the signal then has no effect.
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting makes sure that the killed program is gone, and its lock with it, before info
        // opens the machine.
        waitpid(pid, &status, 0);

        expect_it_opens();
        const auto files = machine_files(dir(), false);
        ASSERT_TRUE(files == a || files == b) << "a mix of the two machines after a kill at step " << step;
        // Must come before now_b is updated. With now_b true the step asks for a: if the files are
        // now a, false differs from true and the restore counts; if they are still b, nothing is
        // counted and the next step asks for a again.
        if ((files == b) != now_b) ++switched;
        now_b = files == b;
    }
    // How many kills came too late to matter depends on the machine's load.
    RecordProperty("restores_completed", switched);
}

// A staged copy is thrown away and a committed one finished, under the
// names of a change (.change.new, .change) and under those a restore of
// earlier versions left (.restore.new, .restore).
TEST_F(InterruptedRestore, AStagedCopyIsThrownAwayAndACommittedOneFinished) {
    const std::pair<const char*, const char*> names[] = {{".change.new", ".change"}, {".restore.new", ".restore"}};
    for (const auto& [staged_name, committed_name] : names) {
        SCOPED_TRACE(committed_name);
        // The second half of each round leaves the machine as a, so each round first goes back to
        // b.
        run_ok(dir(), {"snapshot", "restore", "b"});
        // Killed while copying: only the staging directory is there.
        std::filesystem::create_directory(dir() + "/" + staged_name);
        // An unclosed table header is not valid TOML. Had the staged copy been taken for the
        // machine, info would fail on it.
        test_support::write_file(dir() + "/" + staged_name + "/machine.toml", "[drive\n");
        expect_it_opens();
        EXPECT_FALSE(std::filesystem::exists(dir() + "/" + staged_name));
        EXPECT_EQ(machine_files(dir(), false), b);

        // Killed after the commit, with machine.toml already moved into place.
        const std::string committed = dir() + "/" + committed_name;
        const std::string snapshot = dir() + "/snapshots/a";
        std::filesystem::create_directory(committed);
        std::filesystem::copy_file(snapshot + "/media.img", committed + "/media.img");
        std::filesystem::copy_file(snapshot + "/cmos.bin", committed + "/cmos.bin");
        // The live directory now mixes a's machine.toml with b's media, so the committed directory
        // is needed to complete it.
        std::filesystem::copy_file(snapshot + "/machine.toml", dir() + "/machine.toml",
                                   std::filesystem::copy_options::overwrite_existing);
        // The manifest still names machine.toml although the committed directory no longer holds
        // it; recovery has to take that as a move already made and carry on with the others.
        test_support::write_file(committed + "/manifest", "machine.toml\nmedia.img\ncmos.bin\nboard.state\n");
        std::filesystem::copy_file(snapshot + "/board.state", committed + "/board.state");
        expect_it_opens();
        EXPECT_FALSE(std::filesystem::exists(committed));
        EXPECT_EQ(machine_files(dir(), false), a);
    }
}

// A save or a delete cut short leaves a hidden entry in snapshots/ (the
// copy being made, .new-NAME, or the snapshot being removed,
// .deleting-NAME); the next program to take the lock removes it, and the
// snapshots beside it stay.
TEST_F(InterruptedRestore, ASaveOrDeleteCutShortIsRemovedByTheNextProgram) {
    const std::string snapshots = dir() + "/snapshots";
    std::filesystem::create_directory(snapshots + "/.new-c");
    std::filesystem::copy_file(snapshots + "/a/media.img", snapshots + "/.new-c/media.img");
    std::filesystem::copy(snapshots + "/b", snapshots + "/.deleting-d");
    // A removal cut short has lost some files and kept others; taking machine.toml away imitates
    // that.
    std::filesystem::remove(snapshots + "/.deleting-d/machine.toml");
    const ProgramResult listed = tool(dir(), {"snapshot", "list"});
    // The pattern matches a name ending in c followed by a space, so it would catch the half-made
    // copy listed as c or as .new-c.
    EXPECT_EQ(listed.output.find("c "), std::string::npos) << listed.output;
    expect_it_opens();
    EXPECT_FALSE(std::filesystem::exists(snapshots + "/.new-c"));
    EXPECT_FALSE(std::filesystem::exists(snapshots + "/.deleting-d"));
    EXPECT_EQ(machine_files(snapshots + "/a", false), a);
    EXPECT_EQ(machine_files(snapshots + "/b", false), b);
}

// kill -9 at spread instants of a save and of a delete: the snapshot is
// then whole or not there, and the next program leaves no part of it.
TEST_F(InterruptedRestore, AKillDuringASaveOrADeleteLeavesTheSnapshotWholeOrGone) {
    const std::string copy = dir() + "/snapshots/c";
    int saved = 0;
    int deleted = 0;
    for (int step = 0; step < 12; ++step) {
        // Read from the disk at each step, because a kill may have left the snapshot either way: a
        // save follows when it is absent, a delete when it is there.
        const bool there = std::filesystem::exists(copy);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const pid_t pid = test_support::spawn_program(
            "cv4900-sim", {"--machine", dir(), "snapshot", there ? "delete" : "save", "c"}, {}, actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(step * 3000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        expect_it_opens();
        for (const auto& entry : std::filesystem::directory_iterator(dir() + "/snapshots"))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " after a kill at step " << step;
        if (std::filesystem::exists(copy)) {
            // Saves and deletes leave the machine itself in state b, so a whole snapshot c must
            // equal b at any step.
            ASSERT_EQ(machine_files(copy, false), b) << "a part of a snapshot after a kill at step " << step;
            // Counts a save when c was absent before and is there now. In the other branch a
            // delete counts when c was there and is gone; a command killed too early adds to
            // neither.
            saved += there ? 0 : 1;
        } else {
            deleted += there ? 1 : 0;
        }
    }
    // How many kills came too late to matter depends on the machine's load.
    RecordProperty("saves_completed", saved);
    RecordProperty("deletes_completed", deleted);
}

TEST(Snapshot, NamesStayInsideAndTheLockIsHonoured) {
    test_support::TempDir dir;
    const std::string m = dir.file("m");
    test_support::make_machine(m, {"--cylinders", "2", "--heads", "1", "--no-defects"});
    // Each refusal says what is wrong with the name given.
    const std::pair<std::string, std::string> bad_names[] = {
        {"../escape", "'../escape' starts with '.'"},
        {".hidden", "'.hidden' starts with '.'"},
        {"a/b", "'a/b' holds '/'"},
        {"", "a snapshot name cannot be empty"},
        {"-x", "'-x' starts with '-'"},
        {"--all", "'--all' starts with '-'"},
        {"..", "'..' starts with '.'"},
        {std::string(65, 'n'), "is 65 characters long; a name is at most 64"},
        {"sp ace", "'sp ace' holds ' '"},
        {"tab\tbed", "'tab\\x09bed' holds '\\x09'"},
    };
    // Ten names with three actions make 30 runs, so that restore and delete are held to the same
    // rules for names as save.
    for (const auto& [name, says] : bad_names) {
        for (const char* action : {"save", "restore", "delete"}) {
            ProgramResult r = tool(m, {"snapshot", action, name});
            // Status 2 marks a command line that cannot be used. The failures further down, a name
            // already taken or a snapshot not found, end with 1.
            EXPECT_EQ(r.exit_status, 2) << action << " '" << name << "'";
            // rfind with position 0 can match at the start alone, so a result of 0 means that the
            // text begins with this prefix.
            EXPECT_EQ(r.errors.rfind("cv4900-sim: ", 0), 0u) << r.errors;
            EXPECT_NE(r.errors.find(says), std::string::npos) << r.errors;
        }
    }
    // Thirty refusals later not even the parent directory exists: a name is judged before anything
    // is created.
    EXPECT_FALSE(std::filesystem::exists(m + "/snapshots"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape")));

    run_ok(m, {"snapshot", "save", "kept_1.0"});
    ProgramResult again = tool(m, {"snapshot", "save", "kept_1.0"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_NE(again.errors.find("already exists"), std::string::npos) << again.errors;
    ProgramResult missing = tool(m, {"snapshot", "restore", "none"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.errors.find("there is no snapshot none"), std::string::npos) << missing.errors;

    // The lock belongs to this open of the file, so a program that opens the file for itself
    // conflicts with it. There is no O_CREAT: the file has to be there from the commands above.
    const int lock = open((m + "/lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto files = machine_files(m);
    for (const char* action : {"save", "restore", "delete"}) {
        // save gets a new name, since kept_1.0 would be refused as already existing; the other two
        // get an existing one, so that the lock is the one reason left to refuse.
        ProgramResult r = tool(m, {"snapshot", action, action == std::string("save") ? "other" : "kept_1.0"});
        EXPECT_EQ(r.exit_status, 1) << action;
        EXPECT_NE(r.errors.find("is in use"), std::string::npos) << action << ": " << r.errors;
    }
    // Closing the descriptor gives up the lock, which lets the list below run as usual.
    close(lock);
    EXPECT_EQ(machine_files(m), files);
    EXPECT_NE(tool(m, {"snapshot", "list"}).output.find("kept_1.0"), std::string::npos);
}

}  // namespace
