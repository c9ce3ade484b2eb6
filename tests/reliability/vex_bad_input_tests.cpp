// SPDX-License-Identifier: MIT
// vex fed lines and files no operator should type: every case ends with a
// clear message or a harmless result, the program reaches interactive mode
// and ends normally, and a sector written before the run is still there.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

// A 4-cylinder drive; the last sector of the drive holds a sentinel that no
// case addresses.
constexpr const char* SENTINEL_WRITE = "cyl:4\nc:3,h:8,s:36,pat:10,fill:5aa5,w\n";
constexpr const char* SENTINEL_DATA = "a55aa55a";

struct Files {
    std::vector<std::pair<std::string, std::string>> files;  // written in the work directory
    std::vector<std::string> args;                           // vex's command line
};

class VexMachine {
public:
    VexMachine() {
        test_support::make_machine(machine(), {"--cylinders", "4", "--no-defects"});
        mkdir(dir_.file("adir").c_str(), 0755);
        const ProgramResult r = run({{{"sentinel.cmd", SENTINEL_WRITE}}, {"sentinel.cmd"}});
        EXPECT_EQ(r.exit_status, 0) << r.errors;
    }

    std::string machine() const { return dir_.file("machine"); }
    const TempDir& dir() const { return dir_; }

    ProgramResult run(const Files& files, const std::string& input = "") const {
        test_support::RunOptions options;
        for (const auto& [name, text] : files.files) test_support::write_file(dir_.file(name), text);
        options.args = files.args;
        options.input = input;
        options.machine = machine();
        options.work_dir = dir_.path();
        return test_support::run_program("vex", options);
    }

    std::string sector_data(int cylinder, int head, int sector) const {
        const auto json = nlohmann::json::parse(test_support::sim_tool(
            machine(), {"--json", "sector", std::to_string(cylinder), std::to_string(head), std::to_string(sector)}));
        return json["data"].get<std::string>();
    }

private:
    TempDir dir_;
};

// The common promise of every case: a normal end, no report from the run
// time or a sanitizer, the interactive prompt reached and the sentinel kept.
void expect_clean_run(const VexMachine& vex, const ProgramResult& r) {
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(r.output.find("Interactive Mode\n"), std::string::npos) << r.output.substr(0, 2000);
    EXPECT_EQ(vex.sector_data(3, 8, 36).substr(0, 8), SENTINEL_DATA);
}

struct BadInputCase {
    const char* name;
    std::string commands;                  // main.cmd, run first
    std::vector<std::string> expected;     // texts the output holds
    std::vector<std::string> absent = {};  // texts it must not hold
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class VexBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(VexBadInput, GivesAClearAnswerAndKeepsTheDrive) {
    const BadInputCase& c = GetParam();
    VexMachine vex;
    const ProgramResult r = vex.run({{{"main.cmd", c.commands}}, {"main.cmd"}});
    expect_clean_run(vex, r);
    for (const auto& text : c.expected) EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text;
    for (const auto& text : c.absent) EXPECT_EQ(r.output.find(text), std::string::npos) << "present: " << text;
}

const std::string X131(131, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, VexBadInput,
    ::testing::Values(
        // 300 characters: read as pieces of 131, each its own line.
        BadInputCase{"OverlongLine",
                     "title:" + std::string(294, 'x') + "\ntitle\n",
                     {"Un-recognized Keyword: " + X131 + "\n", "Un-recognized Keyword: " + std::string(38, 'x') + "\n",
                      std::string(125, 'x')}},
        // A NUL ends the line's text: what follows it on the line is not run,
        // not even a quit.
        BadInputCase{"EmbeddedNul",
                     std::string("c:7\0quit\n", 9) + std::string("\0quit\n", 6) + "c\n",
                     {"Cylinder:   7\n", "Interactive Mode"}},
        BadInputCase{"ControlBytes",
                     "\x01\x02\x1b[A\x7f\xff\n\b\b\bc:9\nc\n",
                     {"Un-recognized Keyword: \x01\x02\x1b[a\x7f\xff\n", "Cylinder:   9\n"}},
        BadInputCase{"CarriageReturnsAndTabs", "\r\r\n\tc\t:\t12\r\nc\r\n", {"Cylinder:  12\n"}},
        // Numbers at and past the 16- and 32-bit widths and the 10-character
        // scan.
        BadInputCase{"NumberWidths",
                     "c:32767\nc\nc:32768\nc\nc:65536\nc\nc:4294967295\nc\nc:99999999999\nc\n"
                     "seed:65535\nseed\nseed:65536\nseed\nfill:ffffffffff\nfill\n"
                     "cvt:-1\ncvt:2147483648\nsret:2147483648\nsret\nsret:-2147483648\nsret\ndelay:-1\ndelay\n",
                     {"Cylinder: 32767\n", "Cylinder: -32768\n", "Cylinder:   0\n", "Cylinder:  -1\n",
                      "Cylinder: -7169\n", "Seed: 65535\n", "Seed:   0\n", "Fill Value is ffff\n",
                      "decimal:4294967295 is hex:ffffffff", "decimal:2147483648 is hex:80000000", "SRET: -2147483648\n",
                      "SRET: -214748364\n", "Delay Timer Value is:    -1\n"}},
        BadInputCase{"RejectedValues",
                     "b:0\nb:256\nb:-1\nb\ni:-1\ni:32\nstep:-1\necclen:-5\nchip:-1\n",
                     {"Illegal Block Count Specified\n", "Blocks:  1\n", "Illegal Interleave Factor\n",
                      "Illegal Step Rate Option\n", "Illegal Burst Error Length Specified\n", "Illegal CHIP\n"}},
        // Counts that a buffer cannot hold and negative counts move nothing
        // outside the buffers.
        BadInputCase{"NegativeCounts",
                     "du:-5\ndur:-1\nduw:-32768\no:-1,v:77\no:1023,v:77\no:1024,v:77\n",
                     {"Dump of Write Buffer"}},
        BadInputCase{"CountsPastTheBuffers",
                     "size:1024\nb:255\npat:1\ndu:32767\nw\nr\nrl\nwl\nrv\ncmp\ncopy\nsectors:255\ni:31\nft\n"
                     "size:128\nb:255\npat:12\nw\nr\ncmp\n",
                     {"Interactive Mode"}},
        BadInputCase{"DriveAddressesOffTheDrive",
                     "cyl:32767\nheads:16\nsectors:-1\nc:-1,h:-1,s:-1,r\nc:32767,h:15,s:255,w\nsk:-1\nra\nrva\n",
                     {"ERROR at"}},
        BadInputCase{"UnknownKeywordsAndEmptyCommands",
                     "a\nzz:zz\n:\n::::\n,,,\n;;\n/\nread;quit\n",
                     {"Un-recognized Keyword: a\n", "Un-recognized Keyword: zz\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VexSources, ExecNestingStopsAtItsBoundAndTheLineGoesOn) {
    VexMachine vex;
    const ProgramResult r = vex.run({{{"main.cmd", "exec:self.cmd,cvt:77\nexec:a.cmd\n"},
                                      {"self.cmd", "exec:self.cmd\n"},
                                      {"a.cmd", "exec:b.cmd\n"},
                                      {"b.cmd", "exec:a.cmd\n"}},
                                     {"main.cmd"}});
    expect_clean_run(vex, r);
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = r.output.find("Invalid File Name\n", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 2u);
    std::size_t conversions = 0;
    for (std::size_t at = 0; (at = r.output.find("decimal:77 ", at)) != std::string::npos; ++at) ++conversions;
    EXPECT_EQ(conversions, 1u);
}

TEST(VexSources, MissingAndUnreadableFilesAreNamed) {
    VexMachine vex;
    const ProgramResult r =
        vex.run({{{"main.cmd",
                   "exec:missing.cmd\nexec:adir\nbt:missing.txt\nbt:adir\nlognorm:nodir/x.log\nc:5\nlogoff\n"
                   "exec:main.cmd/x\nhelp:adir\n"}},
                 {"missing.cmd", "adir", "main.cmd"}});
    expect_clean_run(vex, r);
    EXPECT_NE(r.output.find("VR620x: can't open missing.cmd\n"), std::string::npos);
    EXPECT_NE(r.output.find("Invalid File Name\n"), std::string::npos);
    EXPECT_NE(r.output.find("Bad Track File Open Error - missing.txt\n"), std::string::npos);
    EXPECT_FALSE(access(vex.dir().file("nodir").c_str(), F_OK) == 0);
}

TEST(VexSources, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    VexMachine vex;
    test_support::write_file(vex.dir().file("secret.cmd"), "c:9\n");
    chmod(vex.dir().file("secret.cmd").c_str(), 0);
    const ProgramResult r = vex.run({{{"main.cmd", "exec:secret.cmd\nbt:secret.cmd\n"}}, {"secret.cmd", "main.cmd"}});
    expect_clean_run(vex, r);
    EXPECT_NE(r.output.find("VR620x: can't open secret.cmd\n"), std::string::npos);
    EXPECT_NE(r.output.find("Invalid File Name\n"), std::string::npos);
    EXPECT_NE(r.output.find("Bad Track File Open Error - secret.cmd\n"), std::string::npos);
}

// Bad-track files with lines that are not pairs of numbers, numbers past
// every width, more lines than the list holds and no final line end.
TEST(VexSources, DamagedBadTrackFilesLeaveAUsableList) {
    VexMachine vex;
    std::string many;
    for (int i = 0; i < 80; ++i) many += std::to_string(i % 4) + "," + std::to_string(i % 9) + "\n";
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"junk.txt", "abc\n,\n1,\n,2\n-5,-5\n99999999999,99999999999\n1;2\n\x01\x02\n"},
        {"nul.txt", std::string("1,\0002\n\0\n2,3", 11)},
        {"many.txt", many},
        {"long.txt", std::string(5000, '7') + "," + std::string(5000, '1') + "\n0,1"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        const ProgramResult r = vex.run(
            {{{name, text}, {"main.cmd", "cyl:4\nbt:" + name + "\nbtlist\nbton\nc:0\nra\nbtoff\n"}}, {"main.cmd"}});
        expect_clean_run(vex, r);
        EXPECT_NE(r.output.find("Bad Track Skipping Enabled\n"), std::string::npos);
    }
}

// The same lines typed at the keyboard, with the end of input in the middle
// of a typed bad-track list and of a line.
TEST(VexSources, KeyboardInputEndingAnywhereEndsTheProgramNormally) {
    VexMachine vex;
    const std::vector<std::string> inputs = {
        std::string("c:1\0quit\nc\n", 11), "bt\n1,2\n3,",    "title:" + std::string(500, 'y'), "help\n",
        "rep:-1\nstops the repeat\n",      "stop\nc:99,r\n",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.substr(0, 20));
        const ProgramResult r = vex.run({{}, {}}, input);
        expect_clean_run(vex, r);
    }
}

}  // namespace
