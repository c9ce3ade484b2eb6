// SPDX-License-Identifier: MIT
// The ECC correction test end to end: bursts injected into a sector of the
// simulated drive through read long and write long, corrected by the
// board's real ECC, with the CV8450's correct command in between.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::commands_issued;
using vex_test::printed_by_line;
using vex_test::sim_json;
using vex_test::VexRun;

struct EccCase {
    const char* label;
    std::vector<std::string> machine;
    std::string settings;
    int steps;     // one mark per burst
    int corrects;  // correct commands: every burst up to the span on the CV8450
};

class EccTest : public ::testing::TestWithParam<EccCase> {};

// Sector 5 of cylinder 1, head 2 takes the bursts; sector 6 beside it is
// written with pattern 1 as the reference of a clean sector.
TEST_P(EccTest, CorrectsEveryBurstUpToTheSpanAndLeavesPatternOne) {
    const EccCase& c = GetParam();
    VexRun r(c.machine);
    const std::string line = c.settings + ",c:1,h:2,s:5,tecc";
    const auto result = r.run({{"a.cmd", line + "\nes\nlogerr,sret:0,read,s:6,pat:1,w\n"}});

    EXPECT_EQ(printed_by_line(result.output, 1, line), std::string(c.steps, '.') + "\n");
    EXPECT_EQ(printed_by_line(result.output, 2, "es").substr(0, 28), "\n0   Errors and   0 Retries\n") << result.output;
    EXPECT_EQ(printed_by_line(result.output, 3, "logerr,sret:0,read,s:6,pat:1,w"), "Pattern  1 is in Write Buffer\n")
        << "the sector reads back clean";
    const auto tested = sim_json(r, {"sector", "1", "2", "5"});
    const auto reference = sim_json(r, {"sector", "1", "2", "6"});
    EXPECT_EQ(tested["data"], std::string(1024, '0'));
    EXPECT_EQ(tested["check"], reference["check"]);

    EXPECT_EQ(commands_issued(r, "0x32"), c.steps);
    EXPECT_EQ(commands_issued(r, "0x22"), c.steps);
    EXPECT_EQ(commands_issued(r, "0x08"), c.corrects);
    EXPECT_EQ(commands_issued(r, "0x40"), 2 * c.corrects);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, EccTest,
    ::testing::Values(
        EccCase{"Cv8430Span5", {"--cylinders", "4", "--no-defects"}, "ecclen:5", 13, 0},
        EccCase{"Cv8430Span11", {"--cylinders", "4", "--no-defects", "--ecc-span", "11"}, "ecclen:11", 19, 0},
        EccCase{"Cv8450Span5", {"--cylinders", "4", "--no-defects", "--chip", "8450"}, "chip:8450,ecclen:5", 13, 12},
        EccCase{"Cv8450Span11",
                {"--cylinders", "4", "--no-defects", "--chip", "8450", "--ecc-span", "11"},
                "chip:8450,ecclen:11",
                19,
                18}),
    [](const ::testing::TestParamInfo<EccCase>& info) { return std::string(info.param.label); });

// A burst length set above what the board corrects: the bursts of 6 to 11
// bits cannot be corrected, and both verifies of each report it.
TEST(EccTestSpan, BurstsLongerThanTheBoardCorrectsAreReportedUncorrectable) {
    VexRun r({"--cylinders", "4", "--no-defects", "--chip", "8450", "--ecc-span", "5"});
    const std::string line = "chip:8450,ecclen:11,c:1,h:2,s:5,tecc";
    const auto result = r.run({{"a.cmd", line + "\n"}});
    const std::string uncorrectable = "scan ERROR at C:  1 S: 5 H:2 - Uncorrectable-Data \n";
    std::string expected(12, '.');
    for (int bits = 6; bits <= 11; ++bits) expected += "." + uncorrectable + uncorrectable;
    expected += ".\n";
    EXPECT_EQ(printed_by_line(result.output, 1, line), expected);
    EXPECT_EQ(sim_json(r, {"sector", "1", "2", "5"})["data"], std::string(1024, '0'));
}

TEST(EccTestSpan, CrcModeSkipsTheTestAndKeepsTheReportLevel) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "crc,logall\ntecc\nread\n"}});
    EXPECT_EQ(printed_by_line(result.output, 2, "tecc"), "");
    EXPECT_EQ(printed_by_line(result.output, 3, "read").substr(0, 27), "read\n\nCommand Output Start\n")
        << "logall is still the level";
    EXPECT_EQ(commands_issued(r, "0x30") + commands_issued(r, "0x32"), 0) << "nothing is written";
}

}  // namespace
