// SPDX-License-Identifier: MIT
// Where the programs' own output goes: never into one of the machine's
// files, whatever name, link or hard link reaches it; standard output when
// asked for; and an output that cannot be written all is an error.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

class MachineOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
        // A short journal, quick to compare.
        std::string toml = test_support::read_file(machine + "/machine.toml");
        toml.replace(toml.find("journal = 1000000"), 17, "journal = 1000");
        test_support::write_file(machine + "/machine.toml", toml);
        test_support::sim_tool(machine,
                               {"defects", "add", "--cylinder", "1", "--head", "0", "--byte", "2000", "--bits", "64"});
        test_support::RunOptions vex;
        vex.input = "r\nquit\n";
        vex.machine = machine;
        ASSERT_EQ(test_support::run_program("vex", vex).exit_status, 0);
        test_support::sim_tool(machine, {"snapshot", "save", "kept"});
        fs::create_symlink(machine + "/cmos.bin", dir.file("cmos-link.png"));
        fs::create_hard_link(machine + "/snapshots/kept/media.img", dir.file("kept-image.png"));
    }
    ProgramResult sim(const std::vector<std::string>& args, const std::string& work_dir = "") {
        test_support::RunOptions options;
        options.args = {"--machine", machine};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.input_is_null = true;
        options.work_dir = work_dir;
        return test_support::run_program("cv4900-sim", options);
    }
    // The machine's files (not its lock) and the links to them.
    std::map<std::string, std::string> everything() {
        auto files = test_support::directory_tree(dir.path());
        files.erase("machine/lock");
        return files;
    }

    TempDir dir;
    std::string machine;
};

struct Target {
    const char* name;
    std::string path;  // relative to the work directory, the machine's parent
};

std::vector<Target> machine_targets() {
    return {
        {"the image", "machine/media.img"},
        {"the description", "machine/machine.toml"},
        {"the board state", "./machine/../machine/board.state"},
        {"the journal", "machine/journal.bin"},
        {"the lock", "machine/lock"},
        {"a link to the CMOS", "cmos-link.png"},
        {"a hard link to a snapshot's image", "kept-image.png"},
    };
}

// map --out onto one of the machine's files is refused, naming it, and the
// file (or the link to it) stays as it was: the machine still opens.
TEST_F(MachineOutputs, AMapPictureIsNeverWrittenOverTheMachinesFiles) {
    for (const Target& t : machine_targets()) {
        SCOPED_TRACE(t.name);
        const auto before = everything();
        const ProgramResult r = sim({"map", "--out", t.path}, dir.path());
        EXPECT_EQ(r.exit_status, 1) << r.errors;
        EXPECT_TRUE(has(r.errors, t.path + " is one of the machine's own files")) << r.errors;
        EXPECT_EQ(everything(), before);
    }
    // From inside the machine directory, by its bare name.
    const ProgramResult bare = sim({"map", "--out", "machine.toml"}, machine);
    EXPECT_EQ(bare.exit_status, 1) << bare.errors;
    EXPECT_EQ(sim({"info"}).exit_status, 0);
}

// vex's log (logall, lognorm, logerr) onto one of the machine's files is
// refused on the console before a byte is written; a log elsewhere works.
TEST_F(MachineOutputs, VexNeverLogsIntoTheMachinesFiles) {
    // vex runs the board, which changes its state and journal in place:
    // of those only the size must stay.
    auto comparable = [this] {
        auto files = everything();
        for (const char* live : {"machine/board.state", "machine/journal.bin"})
            files[live] = std::to_string(fs::file_size(dir.file(live)));
        return files;
    };
    for (const Target& t : machine_targets()) {
        for (const char* keyword : {"logall", "lognorm", "logerr"}) {
            SCOPED_TRACE(std::string(t.name) + " / " + keyword);
            const auto before = comparable();
            test_support::RunOptions options;
            options.input = std::string(keyword) + ":" + t.path + "\nr\nlogoff\nquit\n";
            options.machine = machine;
            options.work_dir = dir.path();
            const ProgramResult r = test_support::run_program("vex", options);
            EXPECT_EQ(r.exit_status, 0) << r.errors;
            EXPECT_TRUE(has(r.output, "Cannot open the log file " + t.path +
                                          " (it is one of the machine's own files); no log is kept"))
                << r.output;
            EXPECT_EQ(comparable(), before);
        }
    }
    test_support::RunOptions options;
    options.input = "logall:run.log\nr\nlogoff\nquit\n";
    options.machine = machine;
    options.work_dir = dir.path();
    EXPECT_EQ(test_support::run_program("vex", options).exit_status, 0);
    EXPECT_TRUE(has(test_support::read_file(dir.file("run.log")), "Command Output Start"));
}

// map --out - writes the PNG to standard output and nothing else there; no
// file named "-" appears. A picture to a file replaces the old one whole
// and leaves no temporary file; a link at the name is replaced, never
// followed; what is no plain file is refused.
TEST_F(MachineOutputs, APictureGoesToStandardOutputOrWholeIntoItsFile) {
    const ProgramResult piped = sim({"map", "--out", "-"}, dir.path());
    EXPECT_EQ(piped.exit_status, 0) << piped.errors;
    EXPECT_EQ(piped.output.substr(0, PNG_SIGNATURE.size()), PNG_SIGNATURE);
    EXPECT_NE(piped.output.find("IEND"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("-")));

    test_support::write_file(dir.file("map.png"), "the picture before");
    const ProgramResult written = sim({"map", "--out", "map.png"}, dir.path());
    EXPECT_EQ(written.exit_status, 0) << written.errors;
    EXPECT_EQ(test_support::read_file(dir.file("map.png")), piped.output);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();

    test_support::write_file(dir.file("older.png"), "the picture before");
    fs::create_symlink("older.png", dir.file("latest.png"));
    EXPECT_EQ(sim({"map", "--out", "latest.png"}, dir.path()).exit_status, 0);
    EXPECT_FALSE(fs::is_symlink(dir.file("latest.png")));
    EXPECT_EQ(test_support::read_file(dir.file("latest.png")), piped.output);
    EXPECT_EQ(test_support::read_file(dir.file("older.png")), "the picture before");

    for (const std::string& not_plain : {dir.path(), std::string("/dev/null"), std::string("/dev/full")}) {
        const ProgramResult refused = sim({"map", "--out", not_plain});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_TRUE(has(refused.errors, not_plain + " is not a plain file")) << refused.errors;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A report or export whose standard output cannot take it all (a full
// disk; here /dev/full) says so and ends with status 1.
TEST_F(MachineOutputs, AReportThatCannotBeWrittenEndsWithStatusOne) {
    const std::vector<std::string> reports[] = {
        {"info"},
        {"--json", "info"},
        {"track", "0", "0"},
        {"sector", "0", "0", "1"},
        {"cmos"},
        {"defects", "list"},
        {"defects", "export", "--format", "label"},
        {"defects", "export", "--format", "tracks"},
        {"defects", "export", "--format", "badblocks"},
        {"defects", "export", "--format", "ddrescue"},
        {"snapshot", "list"},
        {"journal"},
        {"map"},
        {"map", "--histogram"},
        {"map", "--out", "-"},
    };
    for (const auto& report : reports) {
        SCOPED_TRACE(report[0] + " " + report.back());
        test_support::RunOptions options;
        options.args = {"--machine", machine};
        options.args.insert(options.args.end(), report.begin(), report.end());
        options.input_is_null = true;
        options.output_to = "/dev/full";
        options.work_dir = dir.path();
        const ProgramResult r = test_support::run_program("cv4900-sim", options);
        EXPECT_EQ(r.exit_status, 1) << r.errors;
        EXPECT_TRUE(has(r.errors, "cv4900-sim: cannot write standard output: the filesystem is full")) << r.errors;
    }
}

}  // namespace
