// SPDX-License-Identifier: MIT
// The write-precompensation probe (tpc) and the pass loop (ltt) on small
// simulated drives: where the probe writes, how a key stops each, and the
// pass count that one ltt hands on to the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using test_support::sim_tool;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

const std::string PROBE_INTRO =
    "\n\nStarting Write Precompensation Probe Test..\n\n"
    "This test will write for about 1/2 second with\n"
    " precompensation off, then it will write for about\n"
    " 1/2 second with precompensation on. Observe the\n"
    " results by probing with a scope probe.\n"
    " PRESS the ENTER key to stop the test..\n";

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

std::string sector_data(const std::string& machine, const char* cylinder) {
    const std::string json = sim_tool(machine, {"sector", cylinder, "0", "1", "--json"});
    const auto at = json.find("\"data\": \"");
    return at == std::string::npos ? json : json.substr(at + 9, 8);
}

struct ProbeCase {
    const char* name;
    const char* level;     // report level line before tpc, or empty
    const char* test;      // the test-area setting
    const char* cylinder;  // where the probe writes
    std::string writes;    // what the 30 writes of the second burst print
};

class PrecompProbe : public ::testing::TestWithParam<ProbeCase> {};

// A key waiting at the start ends the first burst at once; the second burst
// of the same cycle still makes its 30 writes, and the probe ends.
TEST_P(PrecompProbe, WritesItsBurstsInTheMiddleOfTheTestArea) {
    VexRun r({"--cylinders", "8", "--heads", "1", "--sectors", "4", "--no-defects"});
    const ProbeCase& c = GetParam();
    const std::string test_line = std::string("test:") + c.test;
    const std::string level = c.level;
    const auto result = r.run({{"a.cmd", "cyl:8\n" + test_line + "\npat:5\n" + level + "tpc\nc\nprecomp\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    const int tpc_line = level.empty() ? 4 : 5;
    std::string expected =
        echoed(1, "cyl:8") + echoed(2, test_line) + echoed(3, "pat:5", "Pattern  5 is in Write Buffer\n");
    if (!level.empty()) expected += echoed(4, level.substr(0, level.size() - 1));
    expected += echoed(tpc_line, "tpc", PROBE_INTRO + "." + c.writes + ".") +
                echoed(tpc_line + 1, "c", std::string("Cylinder:   ") + c.cylinder + "\n") +
                echoed(tpc_line + 2, "precomp", "Precompensation Starts at: 255\n");
    EXPECT_EQ(result.output, file_run(expected));

    const std::string info = sim_tool(r.machine(), {"info", "--json"});
    EXPECT_NE(info.find("\"0x30\": 30"), std::string::npos) << info;
    EXPECT_EQ(sector_data(r.machine(), c.cylinder), "a5a5a5a5");
    EXPECT_EQ(sector_data(r.machine(), c.cylinder[0] == '6' ? "5" : "1"), "00000000");
}

INSTANTIATE_TEST_SUITE_P(Cases, PrecompProbe,
                         ::testing::Values(
                             // The last 2 of 8 cylinders: (8 - 1 - 2) + 2 / 2 = 6.
                             ProbeCase{"NamesEachWrite", "", "2", "6", repeated("write\n512 Data Bytes Written\n", 30)},
                             ProbeCase{"ErrorsOnly", "logerr\n", "2", "6", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OffDriveCase {
    const char* name;
    const char* test;        // the test-area setting
    const char* cylinder;    // where the formula puts the probe, as c shows it
    const char* error_at;    // the cylinder in the error lines (the register's 16 bits)
    const char* journal_at;  // the cylinder in the journal
};

void PrintTo(const OffDriveCase& c, std::ostream* os) { *os << c.name; }

class PrecompProbeOffTheDrive : public ::testing::TestWithParam<OffDriveCase> {};

// A test area that puts the probe off the drive: the probe writes where
// the formula points, the board refuses every write and vex reports each,
// as for any other place off the drive; no sector of the drive is written
// (the probe once moved such a place back onto the drive and wrote there).
TEST_P(PrecompProbeOffTheDrive, WritesWhereTheFormulaPointsAndReportsTheErrors) {
    VexRun r({"--cylinders", "20", "--heads", "1", "--sectors", "4", "--no-defects"});
    const OffDriveCase& c = GetParam();
    const std::string test_line = std::string("cyl:20,test:") + c.test + ",logerr,tpc";
    const auto result = r.run({{"a.cmd", test_line + "\nc\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    const std::string error = std::string("write ERROR at C:") + c.error_at + " S: 1 H:0 - ID-Not-Found \n";
    EXPECT_EQ(result.output, file_run(echoed(1, test_line, PROBE_INTRO + "." + repeated(error, 30) + ".") +
                                      echoed(2, "c", std::string("Cylinder: ") + c.cylinder + "\n")));

    const nlohmann::json info = nlohmann::json::parse(sim_tool(r.machine(), {"info", "--json"}));
    EXPECT_EQ(info["commands"]["0x30"], 30);
    EXPECT_EQ(info["sectors_written"], 0);
    std::istringstream journal(sim_tool(r.machine(), {"journal", "--json"}));
    int writes = 0;
    for (std::string line; std::getline(journal, line); ++writes) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["cylinder"], std::stoi(c.journal_at)) << line;
        EXPECT_EQ(record["result"], "ID not found") << line;
    }
    EXPECT_EQ(writes, 30);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrecompProbeOffTheDrive,
                         ::testing::Values(
                             // (20 - 1 + 3) + -3 / 2 = 21, one past the last cylinder.
                             OffDriveCase{"NegativeTestArea", "-3", " 21", " 21", "21"},
                             // (20 - 1 - 40) + 40 / 2 = -1, below cylinder 0.
                             OffDriveCase{"TestAreaLargerThanTheDrive", "40", " -1", "65535", "65535"}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string SMALL_SETUP = "cyl:3\nheads:2\nsectors:4\n";
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3", "--heads", "2", "--sectors", "4", "--no-defects"};

struct LogCase {
    const char* name;
    bool log;
};

class PassLoopStop : public ::testing::TestWithParam<LogCase> {};

// A key waiting from the start stops the first pass before its first
// sector: pass 0, one cylinder on, the summary.
TEST_P(PassLoopStop, KeyBeforeTheFirstSectorStopsInPassZero) {
    VexRun r(SMALL_DRIVE);
    const bool log = GetParam().log;
    const auto result =
        r.run({{"a.cmd", SMALL_SETUP + (log ? "lognorm:run.log\n" : "") + "blocks:5\nltt\nblocks\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    const std::string stop = "Stopped in Pass:   0 at C:  1 S:  1 H:  0\n";
    const std::string summary = "\n0   Errors and   0 Retries\nAfter Reading   0 Sectors and Writing   0 Sectors\n";
    const int first = log ? 5 : 4;
    EXPECT_NE(result.output.find(echoed(first + 1, "ltt", "Block size reset to 1\nPASS:     0\n\n" + stop + summary) +
                                 echoed(first + 2, "blocks", "Blocks:  1\n")),
              std::string::npos)
        << result.output;
    if (log) { EXPECT_EQ(r.file("run.log"), "  5 blocks:5\n\n  6 ltt\n\n" + stop + summary + "  7 blocks\n\n"); }
}

INSTANTIATE_TEST_SUITE_P(Logs, PassLoopStop, ::testing::Values(LogCase{"Console", false}, LogCase{"Log", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With every track skipped a pass tests no sector and never meets the
// compare test's key check; the loop still stops at the key.
TEST(PassLoop, PassesWithNothingToTestStillStopAtAKey) {
    VexRun r(SMALL_DRIVE);
    test_support::write_file(r.dir.file("bad.txt"), "0,0\n1,0\n2,0\n");
    const auto result = r.run({{"a.cmd", "cyl:3\nheads:1\nsectors:4\nbt:bad.txt\nbton\nltt\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(
        result.output.find(echoed(6, "ltt",
                                  "Block size reset to 1\nPASS:     0\n\nStopped in Pass:   0 at C:  3 S:  1 H:  1\n"
                                  "\n0   Errors and   0 Retries\n"
                                  "After Reading   0 Sectors and Writing   0 Sectors\n")),
        std::string::npos)
        << result.output;
}

// Runs vex on the machine with the command file, and types `keys` once its
// output shows `marker` (or after a minute, when it never does).
std::string run_typing_after(VexRun& r, const std::string& commands, const std::string& marker,
                             const std::string& keys) {
    test_support::write_file(r.dir.file("a.cmd"), commands);
    vex_test::InteractiveVex vex(r, "a.cmd");
    vex.wait_for(marker, 1, 60);
    vex.type(keys);
    return vex.finish();
}

class PassLoopCount : public ::testing::TestWithParam<LogCase> {};

// The first ltt runs passes until a key comes; the next ltt goes on
// counting from the pass the first one stopped in.
TEST_P(PassLoopCount, PassCountIsKeptFromOneRunToTheNext) {
    VexRun r(SMALL_DRIVE);
    const bool log = GetParam().log;
    const std::string output =
        run_typing_after(r, SMALL_SETUP + (log ? "logerr:run.log\n" : "") + "ltt\nltt\nes\n", "PASS:     3\n", "\n\n");

    static const std::regex pass_line(R"(PASS: +(\d+)\n)");
    std::vector<long> passes;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pass_line); it != std::sregex_iterator(); ++it)
        passes.push_back(std::stol((*it)[1]));
    static const std::regex stop_line(R"(Stopped in Pass: +(\d+) at C: +\d+ S: +\d+ H: +\d+\n)");
    std::vector<long> stops;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), stop_line); it != std::sregex_iterator(); ++it)
        stops.push_back(std::stol((*it)[1]));

    ASSERT_EQ(stops.size(), 2u) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    ASSERT_GE(passes.size(), 5u);
    // Passes count up by one, from 0; the first run stops in its last pass,
    // and the second starts and stops in that same pass.
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) EXPECT_EQ(passes[i], static_cast<long>(i));
    EXPECT_GE(stops[0], 3);
    EXPECT_EQ(passes[passes.size() - 2], stops[0]);
    EXPECT_EQ(passes.back(), stops[0]);
    EXPECT_EQ(stops[1], stops[0]);
    // Every completed pass wrote each of the 24 sectors and read it twice.
    static const std::regex totals(R"(After Reading +(\d+) Sectors and Writing +(\d+) Sectors\n)");
    std::smatch last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), totals); it != std::sregex_iterator(); ++it)
        last = *it;
    ASSERT_FALSE(last.empty());
    const long written = std::stol(last[2]);
    EXPECT_GE(written, 24 * stops[0]);
    EXPECT_EQ(std::stol(last[1]), 2 * written);

    if (!log) return;
    const std::string log_text = r.file("run.log");
    EXPECT_EQ(log_text.find("PASS:"), std::string::npos) << "pass lines are console only";
    EXPECT_EQ(log_text.find(".."), std::string::npos) << "marks are console only";
    char stop[32];
    std::snprintf(stop, sizeof stop, "Stopped in Pass: %3ld at", stops[0]);
    const auto first_stop = log_text.find(stop);
    ASSERT_NE(first_stop, std::string::npos) << log_text;
    EXPECT_NE(log_text.find(stop, first_stop + 1), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("0   Errors and   0 Retries\n"), std::string::npos) << log_text;
}

INSTANTIATE_TEST_SUITE_P(Logs, PassLoopCount, ::testing::Values(LogCase{"Console", false}, LogCase{"Log", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
