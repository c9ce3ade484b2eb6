// SPDX-License-Identifier: MIT
// The run counters: their reset and the run summary, with and without
// error kinds, at their full 32-bit width, and the kinds of failing
// commands as the summary lists them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

// Checks the run counters at two levels. The fixture tests set the global counters, kind table and
// settings directly and compare what print_run_summary writes to stdout; the others run vex with
// zero, failing commands and es, and look for the same text in its output. The globals outlive a
// test, so the fixture clears counters and settings before each one. The last error word and
// sector are not cleared there, so a test that depends on them must set them itself.
class RunSummary : public testing::Test {
protected:
    void SetUp() override {
        reset_counters();
        settings = Settings{};
    }

    // Capture has to start before the print and is ended by fetching the text; googletest allows
    // only one stdout capture at a time.
    static std::string summary() {
        testing::internal::CaptureStdout();
        print_run_summary();
        return testing::internal::GetCapturedStdout();
    }
};

// An empty title still takes its line, hence the leading newline. With all kinds at zero the
// heading is left out as well.
TEST_F(RunSummary, WithoutKindsOnlyTotals) {
    EXPECT_EQ(summary(), "\n0   Errors and   0 Retries\nAfter Reading   0 Sectors and Writing   0 Sectors\n");
}

TEST_F(RunSummary, TitleFirstThenKindsInTableOrder) {
    std::strcpy(settings.title, "drive 7");
    // In the order of the fields: errors, retries, sectors read, sectors written, passes. The pass
    // count, 3, does not show in the summary.
    run_counters = RunCounters{5, 1234, 70000, 99, 3};
    // The kinds are filled in a different order from the one expected below, so the output order
    // can only come from the table. Counts are padded to three places and wider ones such as 40000
    // are printed in full.
    ErrorKindTable[DataCompareErrors].count = 40000;
    ErrorKindTable[IdNotFound].count = 2;
    ErrorKindTable[DataCorrected].count = 1;
    EXPECT_EQ(summary(),
              "drive 7\n5   Errors and 1234 Retries\n"
              "The Following Controller ERRORS Were Encountered\n\n"
              "  2 -  ID-Not-Found \n"
              "  1 -  Data-Corrected \n"
              "40000 -  Data Compare Errors \n"
              "After Reading 70000 Sectors and Writing  99 Sectors\n");
}

TEST_F(RunSummary, CountsBeyondSixteenBitsStillBringTheHeading) {
    // 65536 is 0x10000, whose low 16 bits are all zero: a check on a 16-bit value would take the
    // count for none and drop the heading.
    ErrorKindTable[BadBlock].count = 65536;
    EXPECT_THAT(summary(), testing::HasSubstr("The Following Controller ERRORS Were Encountered\n\n"
                                              "65536 -  Bad-Block \n"));
}

TEST_F(RunSummary, ZeroClearsEveryCountButNotTheLastError) {
    // Everything starts nonzero, so a field that the reset misses is noticed.
    run_counters = RunCounters{1, 2, 3, 4, 5};
    for (ErrorKindEntry& kind : ErrorKindTable) kind.count = 7;
    reread_statistics.initial_errors = 3;
    reread_statistics.max_failure_percent = 12.5;
    reread_statistics.initial_breakdown[8] = 4;
    reread_statistics.reread_matrix[Uecc][8] = 9;
    error_word = 0x5110;
    error_sector = 17;
    settings.cylinder = 300;
    reset_counters();
    // The five counters held 1 to 5, all positive, so the sum is 0 only if each was cleared.
    EXPECT_EQ(run_counters.error_count + run_counters.retry_count + run_counters.sectors_read +
                  run_counters.sectors_written + run_counters.pass_count,
              0);
    for (const ErrorKindEntry& kind : ErrorKindTable) EXPECT_EQ(kind.count, 0);
    EXPECT_EQ(reread_statistics.initial_errors, 0);
    EXPECT_EQ(reread_statistics.max_failure_percent, 0.0);
    EXPECT_EQ(reread_statistics.initial_breakdown[8], 0);
    EXPECT_EQ(reread_statistics.reread_matrix[Uecc][8], 0);
    // The last error and the operator's settings are not counts and must come through the reset
    // unchanged.
    EXPECT_EQ(error_word, 0x5110);
    EXPECT_EQ(error_sector, 17);
    EXPECT_EQ(settings.cylinder, 300);
}

// The title survives zero and replaces the blank first line. The log gets exactly the summary,
// without the echo of the command line that opened it.
TEST(RunSummaryCommands, ZeroThenSummaryFromACommandFile) {
    vex_test::VexRun r;
    const auto result = r.run({{"a.cmd", "title:drv7,lognorm:s.log,zero,es\n"}});
    const std::string summary = "drv7\n0   Errors and   0 Retries\nAfter Reading   0 Sectors and Writing   0 Sectors\n";
    EXPECT_EQ(result.output, vex_test::file_run(vex_test::echoed(1, "title:drv7,lognorm:s.log,zero,es", summary)));
    EXPECT_EQ(r.file("s.log"), summary);
}

TEST(RunSummaryCommands, KindsCountedByFailingReadsSinceZero) {
    vex_test::VexRun r;  // four cylinders: cylinder 100 has no sectors
    // Three reads fail, but zero wipes the first, so the summary shows 2 errors. The failed reads
    // still count as sectors read.
    const auto result = r.run({{"a.cmd", "c:100,read,zero,read,read,es\n"}});
    EXPECT_TRUE(result.output.find("\n2   Errors and   0 Retries\n"
                                   "The Following Controller ERRORS Were Encountered\n\n"
                                   "  2 -  ID-Not-Found \n"
                                   "After Reading   2 Sectors and Writing   0 Sectors\n") != std::string::npos)
        << result.output;
}

// The errors of failing commands, as the summary lists them: each kind
// under the name its error lines show, with how often it was met.
struct KindCase {
    // Becomes the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    // Options for building the simulated machine.
    std::vector<std::string> machine;
    std::string line;
    std::string error_line;  // a line the failing command printed
    std::string kind_line;   // the kind's line of the summary
};

class SummaryKinds : public testing::TestWithParam<KindCase> {};

TEST_P(SummaryKinds, ListEachKindMetUnderItsName) {
    const KindCase& c = GetParam();
    vex_test::VexRun r(c.machine);
    const auto result = r.run({{"a.cmd", c.line + "\nes\n"}});
    const std::string printed = vex_test::printed_by_line(result.output, 1, c.line);
    EXPECT_NE(printed.find(c.error_line), std::string::npos) << printed;
    const std::string summary = vex_test::printed_by_line(result.output, 2, "es");
    EXPECT_NE(summary.find("The Following Controller ERRORS Were Encountered\n\n" + c.kind_line), std::string::npos)
        << summary;
}

// No defects on the drive, so the errors counted are those the command line itself provokes.
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "4", "--no-defects"};

// The counts follow the failures, not the command lines: two reads of sector 37, past the 36 of a
// track, give 2, while a single tecc gives 12.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SummaryKinds,
    testing::Values(KindCase{"MissingSector", SMALL_DRIVE, "logerr,s:37,read,read",
                             "read ERROR at C:  0 S:37 H:0 - ID-Not-Found \n", "  2 -  ID-Not-Found \n"},
                    KindCase{"BadTrack", SMALL_DRIVE, "logerr,fbt,r", "r ERROR at C:  0 S: 1 H:0 - Bad-Block \n",
                             "  1 -  Bad-Block \n"},
                    KindCase{"LongBurst",
                             {"--cylinders", "4", "--no-defects", "--chip", "8450", "--ecc-span", "5"},
                             "chip:8450,ecclen:11,c:1,h:2,s:5,tecc",
                             "scan ERROR at C:  1 S: 5 H:2 - Uncorrectable-Data \n",
                             " 12 -  Uncorrectable-Data \n"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

}  // namespace
