// SPDX-License-Identifier: MIT
// Snapshots in a machine directory that fights back: a `snapshots` folder
// that is a link, a snapshot that is one, a file in a snapshot that is a
// link or has other names. Every action refuses with the name of what it
// refused, and nothing outside the machine is read, changed or removed.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using test_support::directory_tree;
using test_support::ProgramResult;
using test_support::run_tool;
using test_support::TempDir;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PlantedSnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        machine = dir.file("machine");
        outside = dir.file("outside");
        test_support::make_machine(machine, {"--cylinders", "3", "--heads", "1", "--no-defects"});
        test_support::sim_tool(machine, {"info"});
        test_support::sim_tool(machine, {"snapshot", "save", "kept"});
        // What lies outside: a copy of a whole snapshot, as an attacker
        // would plant it to be taken for the machine's own.
        fs::create_directory(outside);
        fs::copy(machine + "/snapshots/kept", outside + "/keepme");
        test_support::write_file(outside + "/precious", "not the machine's");
    }
    // The machine's files (not its lock) and everything outside.
    std::map<std::string, std::string> machine_now() {
        auto files = directory_tree(machine);
        files.erase("lock");
        return files;
    }

    TempDir dir;
    std::string machine;
    std::string outside;
};

// `ln -s /elsewhere M/snapshots`: no action follows it.
TEST_F(PlantedSnapshots, ASnapshotsFolderThatIsALinkIsRefusedByEveryAction) {
    fs::remove_all(machine + "/snapshots");
    fs::create_symlink(outside, machine + "/snapshots");
    const auto outside_before = directory_tree(outside);
    const auto machine_before = machine_now();
    const std::vector<std::string> actions[] = {
        {"snapshot", "delete", "keepme"},
        {"snapshot", "restore", "keepme"},
        {"snapshot", "list"},
        {"snapshot", "save", "another"},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action[1]);
        const ProgramResult r = run_tool(machine, action);
        EXPECT_EQ(r.exit_status, 1) << r.output << r.errors;
        EXPECT_TRUE(has(r.errors, machine + "/snapshots is a symbolic link; refused")) << r.errors;
        EXPECT_EQ(directory_tree(outside), outside_before);
        EXPECT_EQ(machine_now(), machine_before);
    }
}

struct Plant {
    const char* name;
    const char* link;      // made in the machine directory
    const char* target;    // in the outside directory
    bool hard;             // a hard link rather than a symbolic one
    const char* refused;   // the refusal of a restore names this
    bool deleted_is_kept;  // delete refuses (the snapshot itself is a link)
};

// A link inside the snapshots folder: the snapshot itself, or one of its
// files. Restoring refuses it, deleting removes the link and never what it
// points to, listing leaves it out and says why.
TEST_F(PlantedSnapshots, LinksInsideTheSnapshotsFolderAreRefusedAndTheirTargetsKept) {
    const Plant plants[] = {
        {"a snapshot that is a link", "snapshots/evil", "keepme", false, "snapshots/evil is a symbolic link", true},
        {"an image that is a link", "snapshots/evil/media.img", "keepme/media.img", false,
         "snapshots/evil/media.img is a symbolic link", false},
        {"a description that is a link", "snapshots/evil/machine.toml", "keepme/machine.toml", false,
         "snapshots/evil/machine.toml is a symbolic link", false},
        {"a board state that is a link", "snapshots/evil/board.state", "keepme/board.state", false,
         "snapshots/evil/board.state is a symbolic link", false},
        {"an image with another name", "snapshots/evil/media.img", "keepme/media.img", true,
         "snapshots/evil/media.img has other names", false},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        fs::remove_all(machine + "/snapshots/evil");
        if (!p.deleted_is_kept) fs::copy(machine + "/snapshots/kept", machine + "/snapshots/evil");
        const std::string link = machine + "/" + p.link;
        fs::remove(link);
        if (p.hard)
            fs::create_hard_link(outside + "/" + p.target, link);
        else
            fs::create_symlink(outside + "/" + p.target, link);
        const auto outside_before = directory_tree(outside);
        const auto machine_before = machine_now();

        const ProgramResult restored = run_tool(machine, {"snapshot", "restore", "evil"});
        EXPECT_EQ(restored.exit_status, 1) << restored.errors;
        EXPECT_TRUE(has(restored.errors, p.refused)) << restored.errors;
        EXPECT_TRUE(has(restored.errors, "nothing restored")) << restored.errors;
        EXPECT_EQ(machine_now(), machine_before);

        const ProgramResult listed = run_tool(machine, {"snapshot", "list", "--json"});
        EXPECT_EQ(listed.exit_status, 0) << listed.errors;
        EXPECT_TRUE(has(listed.output, "\"kept\"")) << listed.output;
        EXPECT_EQ(has(listed.output, "\"evil\""), !p.deleted_is_kept) << listed.output;
        if (p.deleted_is_kept) {
            EXPECT_TRUE(has(listed.errors, "snapshots/evil is a symbolic link")) << listed.errors;
        }

        const ProgramResult deleted = run_tool(machine, {"snapshot", "delete", "evil"});
        EXPECT_EQ(deleted.exit_status, p.deleted_is_kept ? 1 : 0) << deleted.errors;
        EXPECT_EQ(fs::exists(fs::symlink_status(link)), p.deleted_is_kept);
        EXPECT_EQ(directory_tree(outside), outside_before);
        EXPECT_TRUE(fs::exists(machine + "/snapshots/kept"));
    }
}

}  // namespace
