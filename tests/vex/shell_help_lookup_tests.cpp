// SPDX-License-Identifier: MIT
// Where vex finds its help files: the current directory, beside the
// program, then the installed share directory seen from the program's real
// location, on a copy of vex laid out as an installation is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

namespace fs = std::filesystem;

// A copy of vex in PREFIX/bin, with no help files anywhere yet.
class VexHelpLookup : public testing::Test {
protected:
    vex_test::VexRun run;
    test_support::TempDir prefix;

    fs::path bin() const { return fs::path(prefix.path()) / "bin"; }
    fs::path share() const { return fs::path(prefix.path()) / "share" / "cv4900"; }

    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(share());
        fs::copy_file(test_support::bin_path("vex"), bin() / "vex");
    }

    // A keyword help file whose zero topic says where it lies.
    static void write_help(const fs::path& dir, const std::string& where) {
        test_support::write_file((dir / "vexhlp.cmd").string(), "%zero\nzero help from " + where + "\n");
    }

    // Runs the program (or a link to it) from the work directory; the
    // runner names programs relative to the build's bin directory.
    std::string help_zero(const fs::path& program) {
        test_support::write_file(run.dir.file("a.cmd"), "help:zero\n");
        test_support::RunOptions options;
        options.args = {"a.cmd"};
        options.machine = run.machine();
        options.work_dir = run.dir.path();
        return test_support::run_program(fs::relative(program, CV4900_BIN_DIR).string(), options).output;
    }
};

TEST_F(VexHelpLookup, FoundInTheShareDirectoryBesideBin) {
    write_help(share(), "share");
    const std::string out = help_zero(bin() / "vex");
    EXPECT_NE(out.find("zero help from share\n"), std::string::npos) << out;
}

TEST_F(VexHelpLookup, FoundThroughALinkFromTheProgramsRealLocation) {
    write_help(share(), "share");
    const fs::path links = fs::path(prefix.path()) / "elsewhere" / "bin";
    fs::create_directories(links);
    fs::create_symlink(bin() / "vex", links / "vex");
    const std::string out = help_zero(links / "vex");
    EXPECT_NE(out.find("zero help from share\n"), std::string::npos) << out;
}

// Each place wins over the ones after it.
TEST_F(VexHelpLookup, CurrentDirectoryThenBesideTheProgramThenShare) {
    struct Case {
        std::vector<std::string> present;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"here", "beside", "share"}, "here"},
        {{"beside", "share"}, "beside"},
        {{"here", "share"}, "here"},
    };
    for (const Case& c : cases) {
        fs::remove(fs::path(run.dir.path()) / "vexhlp.cmd");
        fs::remove(bin() / "vexhlp.cmd");
        fs::remove(share() / "vexhlp.cmd");
        for (const std::string& where : c.present) {
            write_help(where == "here" ? fs::path(run.dir.path()) : where == "beside" ? bin() : share(), where);
        }
        const std::string out = help_zero(bin() / "vex");
        EXPECT_NE(out.find("zero help from " + c.shown + "\n"), std::string::npos)
            << testing::PrintToString(c.present) << "\n"
            << out;
    }
}

}  // namespace
