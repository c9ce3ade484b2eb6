// The run counters: their reset and the run summary, with and without
// error kinds, at their full 32-bit width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vex/vex_run.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

class RunSummary : public testing::Test {
protected:
    void SetUp() override {
        reset_counters();
        settings = Settings{};
    }

    static std::string summary() {
        testing::internal::CaptureStdout();
        print_run_summary();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(RunSummary, WithoutKindsOnlyTotals) {
    EXPECT_EQ(summary(), "\n0   Errors and   0 Retries\nAfter Reading   0 Sectors and Writing   0 Sectors\n");
}

TEST_F(RunSummary, TitleFirstThenKindsInTableOrder) {
    std::strcpy(settings.title, "drive 7");
    run_counters = RunCounters{5, 1234, 70000, 99, 3};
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
    ErrorKindTable[BadBlock].count = 65536;
    EXPECT_THAT(summary(), testing::HasSubstr("The Following Controller ERRORS Were Encountered\n\n"
                                              "65536 -  Bad-Block \n"));
}

TEST_F(RunSummary, TheSeventeenKindNames) {
    const char* const names[ERROR_KIND_COUNT] = {
        " Bad-Block ",     " Uncorrectable-Data ", " Bit-5-Error ",  " ID-Not-Found ",
        " Bit-3-Error ",   " Aborted-Command ",    " Track-0-Error ", " DAM-Not-Found ",
        " Data-Corrected ", " Retries-on-ID-Fields ", " \t\t\t", "\t\t\t", "\t\t\t", "\t\t\t", "\t\t\t", "\t\t\t",
        " Data Compare Errors "};
    for (int kind = 0; kind < ERROR_KIND_COUNT; ++kind) EXPECT_STREQ(ErrorKindTable[kind].name, names[kind]);
}

TEST_F(RunSummary, ZeroClearsEveryCountButNotTheLastError) {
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
    EXPECT_EQ(run_counters.error_count + run_counters.retry_count + run_counters.sectors_read +
                  run_counters.sectors_written + run_counters.pass_count,
              0);
    for (const ErrorKindEntry& kind : ErrorKindTable) EXPECT_EQ(kind.count, 0);
    EXPECT_EQ(reread_statistics.initial_errors, 0);
    EXPECT_EQ(reread_statistics.max_failure_percent, 0.0);
    EXPECT_EQ(reread_statistics.initial_breakdown[8], 0);
    EXPECT_EQ(reread_statistics.reread_matrix[Uecc][8], 0);
    EXPECT_EQ(error_word, 0x5110);
    EXPECT_EQ(error_sector, 17);
    EXPECT_EQ(settings.cylinder, 300);
}

TEST(RunSummaryCommands, ZeroThenSummaryFromACommandFile) {
    vex_test::VexRun r;
    const auto result = r.run({{"a.cmd", "title:drv7,lognorm:s.log,zero,es\n"}});
    const std::string summary = "drv7\n0   Errors and   0 Retries\nAfter Reading   0 Sectors and Writing   0 Sectors\n";
    EXPECT_EQ(result.output,
              vex_test::file_run(vex_test::echoed(1, "title:drv7,lognorm:s.log,zero,es", summary)));
    EXPECT_EQ(r.file("s.log"), summary);
}

TEST(RunSummaryCommands, KindsCountedByFailingReadsSinceZero) {
    vex_test::VexRun r;  // four cylinders: cylinder 100 has no sectors
    const auto result = r.run({{"a.cmd", "c:100,read,zero,read,read,es\n"}});
    EXPECT_TRUE(result.output.find("\n2   Errors and   0 Retries\n"
                                   "The Following Controller ERRORS Were Encountered\n\n"
                                   "  2 -  ID-Not-Found \n"
                                   "After Reading   2 Sectors and Writing   0 Sectors\n") != std::string::npos)
        << result.output;
}

}  // namespace
