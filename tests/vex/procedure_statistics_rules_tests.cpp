// SPDX-License-Identifier: MIT
// The rules of the statistical read test that need no drive: how a sector's
// re-read failures run in series, which kinds an error word counts under,
// which matrix row an initial error chooses, and the rates of the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

// Feeds the re-read statistics hand-made input and compares the resulting counts and report text
// with fixed expectations. The run tests give a local tally one outcome at a time. The kind and
// matrix tests pass raw 16-bit error words to counting functions that add to the global
// reread_statistics. The report tests skip the counting, fill the global counters directly and
// compare the printed text, on the console and in a log file. Those globals outlive a test, so
// every test that uses them starts from a reset.
struct RunCase {
    const char* outcomes;  // one re-read each: F failed, S succeeded
    // Keeps growing past eight, although the count that leads to long_runs starts again after the
    // ninth failure.
    std::int32_t longest_run;
    std::int32_t long_runs;
};

class FailureRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(FailureRuns, RunsOverEightAreCountedOnceForEveryEightMore) {
    RereadTally tally;
    std::int32_t failures = 0;
    for (const char* o = GetParam().outcomes; *o != '\0'; ++o) {
        tally_reread(tally, *o == 'F');
        failures += *o == 'F';
    }
    EXPECT_EQ(tally.failures, failures);
    // Each character is one re-read, so the length less the failures gives the successes: FFFSFFSF
    // has 8 - 6 = 2. The cast keeps the subtraction signed.
    EXPECT_EQ(tally.successes, static_cast<std::int32_t>(std::string(GetParam().outcomes).size()) - failures);
    EXPECT_EQ(tally.longest_run, GetParam().longest_run);
    EXPECT_EQ(tally.long_runs, GetParam().long_runs);
}

// The cases of 16 and 17 failures pin where counting starts again. The ninth failure adds one long
// run and sets the count back to zero; 17 failures then leave eight more, which the closing
// success counts as the second, while 16 leave seven, which add nothing. The last case has runs of
// 3, 2 and 1, so a shorter later run must not replace the longest.
INSTANTIATE_TEST_SUITE_P(Series, FailureRuns,
                         ::testing::Values(RunCase{"", 0, 0}, RunCase{"SSS", 0, 0}, RunCase{"FFFFFFFS", 7, 0},
                                           // exactly 8, ended by a success
                                           RunCase{"FFFFFFFFS", 8, 1},
                                           // 8 still going when the re-reads end
                                           RunCase{"FFFFFFFF", 8, 0},
                                           // the ninth failure counts the run, and counting starts again
                                           RunCase{"FFFFFFFFF", 9, 1}, RunCase{"FFFFFFFFFS", 9, 1},
                                           RunCase{"FFFFFFFFFFFFFFFFFS", 17, 2}, RunCase{"FFFFFFFFFFFFFFFFS", 16, 1},
                                           RunCase{"FFFFFFFFSFFFFFFFFS", 8, 2}, RunCase{"FFFSFFSF", 3, 0}));

class KindCounts : public ::testing::Test {
protected:
    void SetUp() override { reset_counters(); }
};

// Uncorrectable data is in two of the words, so its slot reaches 2, and the other four kinds named
// reach 1. The error status bit is set in three words, yet no slot holds 3: it is not a kind of
// its own.
TEST_F(KindCounts, AnInitialErrorCountsUnderEveryKindItsWordHolds) {
    count_initial_kinds(0x5140);  // error status, uncorrectable data
    count_initial_kinds(0x51C0);  // uncorrectable data and bad block
    count_initial_kinds(0x0400);  // corrected data
    count_initial_kinds(0x5111);  // ID and data mark not found
    const std::int32_t expected[9] = {1, 2, 0, 1, 0, 0, 0, 1, 1};
    for (int kind = 0; kind < 9; ++kind) EXPECT_EQ(reread_statistics.initial_breakdown[kind], expected[kind]) << kind;
}

struct RowCase {
    std::uint16_t initial_word;
    // Also the row's index in reread_matrix, so it can be compared directly with the loop
    // variable.
    int row;  // -1: no row
};

class MatrixRows : public ::testing::TestWithParam<RowCase> {};

// A failed re-read with ID not found and corrected data goes to the row of
// the weightiest kind of the initial error.
TEST_P(MatrixRows, TheWeightiestInitialKindChoosesTheRow) {
    // The fixture has no SetUp of its own, and the matrix is global: without this reset the cells
    // counted for one case would still be there in the next.
    reset_counters();
    // The high byte 0x55 is the status, with the corrected data bit 0x04 set; the low byte 0x10 is
    // the error register, ID not found. One failed re-read therefore adds to two columns of the
    // same row.
    count_reread_kinds(GetParam().initial_word, 0x5510);
    for (int row = 0; row < 4; ++row) {
        const std::int32_t* cells = reread_statistics.reread_matrix[row];
        // A row of -1 matches no index from 0 to 3, so such a case expects the whole matrix to
        // stay empty.
        const bool chosen = row == GetParam().row;
        EXPECT_EQ(cells[IdNotFound], chosen ? 1 : 0) << row;
        EXPECT_EQ(cells[DataCorrected], chosen ? 1 : 0) << row;
        EXPECT_EQ(cells[DamNotFound] + cells[UncorrectableData] + cells[BadBlock], 0) << row;
    }
}

// The words with several kinds fix the order of weight: 0x5111 puts ID not found above data mark
// not found, 0x0410 puts corrected data above ID not found, and 0x5541 puts uncorrectable data
// above both corrected data and data mark not found. 0x5180 and 0x5104 hold error bits that have
// no row, so their re-reads leave the matrix untouched.
INSTANTIATE_TEST_SUITE_P(Rows, MatrixRows,
                         ::testing::Values(RowCase{0x5101, Damnf}, RowCase{0x5110, Idnf}, RowCase{0x5111, Idnf},
                                           RowCase{0x0400, Cecc}, RowCase{0x0410, Cecc}, RowCase{0x5140, Uecc},
                                           RowCase{0x5541, Uecc}, RowCase{0x5180, -1}, RowCase{0x5104, -1}));

class ReportRates : public ::testing::Test {
protected:
    // Settings are reset along with the counters, so that a log or a changed value left by another
    // test cannot alter the report.
    void SetUp() override {
        reset_counters();
        settings = Settings{};
    }

    static std::string report() {
        testing::internal::CaptureStdout();
        print_statistics_report();
        return testing::internal::GetCapturedStdout();
    }
};

// 100 initial errors in 2000 sectors of initial reading (the 10 re-reads
// are among the 2010 sectors read), 5 of the 10 re-reads failed.
TEST_F(ReportRates, RatesAreBitsPerErrorAndSharesArePercentOfInitialErrors) {
    run_counters.sectors_read = 2010;
    RereadStatistics& s = reread_statistics;
    s.initial_errors = 100;
    s.sectors_reread = 10;
    s.reread_errors = 5;
    s.max_successive_failures = 3;
    s.max_failure_percent = 62.5;
    s.initial_breakdown[DamNotFound] = 10;
    s.initial_breakdown[IdNotFound] = 25;
    s.initial_breakdown[DataCorrected] = 40;
    s.initial_breakdown[UncorrectableData] = 30;
    s.initial_breakdown[BadBlock] = 30;  // counted, not shown
    s.reread_matrix[Idnf][IdNotFound] = 2;
    s.reread_matrix[Cecc][DataCorrected] = 1;
    // Wider than the three places a cell is padded to: the number must be printed whole and not
    // cut.
    s.reread_matrix[Uecc][UncorrectableData] = 12345;
    s.reread_matrix[Uecc][BadBlock] = 7;  // counted, not shown

    // At 512 bytes a sector, 2000 sectors are 8,192,000 bits; divided by 100 errors that is 81920,
    // printed as 8.2e+04. For the re-reads, 10 * 4096 / 5 = 8192, or 8.2e+03. The shares add up to
    // more than 100 percent because one error can count under several kinds.
    EXPECT_EQ(report(),
              "100 Initial Errors After Reading 2000 Sectors\n"
              "Error Rate ( initial errors ) is  8.2e+04  Bits/Error \n"
              "\n\tError Breakdown\t% \tErrors\n"
              "\t 10.0\t 10\tData Address Mark Not Found\n"
              "\t 25.0\t 25\tID Not Found\n"
              "\t 40.0\t 40\tCorrectable Data\n"
              "\t 30.0\t 30\tUn-Correctable Data\n\n"
              "  5 Statistical Re-read Errors after Re-reading  10 Sectors\n"
              "Error Rate ( re-reads ) is 8.2e+03  Bits/Error \n"
              "\n\t\t\tSubsequent Re-Read Errors\n"
              "\t\t\tDamnf\tIdnf\tCecc\tUecc\n"
              "\t\tDamnf\t0  \t0  \t0  \t0  \n"
              "Initial\t\tIdnf\t0  \t2  \t0  \t0  \n"
              "Errors\t\tCecc\t0  \t0  \t1  \t0  \n"
              "\t\tUecc\t0  \t0  \t0  \t12345\n"
              "\nThe maximum number of sucessive re-read errors was   3\n"
              "The maximum percentage of re-read failures was 62.5\n");
}

TEST_F(ReportRates, LogFormHasItsOwnBlanksLineEndsAndRetryLine) {
    run_counters.sectors_read = 2010;
    reread_statistics.initial_errors = 100;
    reread_statistics.sectors_reread = 10;
    reread_statistics.reread_errors = 5;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    settings.log_file = log;
    settings.log_open = 1;
    // The console text is captured and dropped here; the log alone is compared.
    report();
    settings.log_open = 0;
    // The settings must let go of the stream before it is closed below, or they would keep a
    // pointer to a closed file.
    settings.log_file = nullptr;

    std::rewind(log);
    std::string text;
    // fgetc returns an int so that EOF stays distinct from every byte value; the cast comes after
    // that test.
    for (int ch = std::fgetc(log); ch != EOF; ch = std::fgetc(log)) text += static_cast<char>(ch);
    std::fclose(log);
    EXPECT_EQ(text,
              "100 Initial Errors After Reading 2000 Sectors\n"
              "Error Rate ( initial errors ) is 8.2e+04  Bits/Error \n"
              "\n\tError Breakdown\t% \tErrors\n"
              "\t 0.0\t  0\tData Address Mark Not Found\n"
              "\t 0.0\t  0\tID Not Found\n"
              "\t 0.0\t  0\tCorrectable Data\n"
              "\t 0.0\t  0\tUn-Correctable Data\n\n"
              "  5 Statistical Re-read Errors after Re-reading  10 Sectors\n"
              "Error Rate ( re-reads ) is 8.2e+03  Bits/Error \n"
              "  5 Statistical Retry Errors\n"
              "\n\t\t\tSubsequent Re-Read Errors\n"
              "\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n"
              "\t\tDamnf\t0  \t0  \t0  \t0  \n"
              "Initial\t\tIdnf\t0  \t0  \t0  \t0  \n"
              "Errors\t\tCecc\t0  \t0  \t0  \t0  \n"
              "\t\tUecc\t0  \t0  \t0  \t0  \n\n"
              "\nThe maximum number of sucessive re-read errors was   0\n"
              "The maximum percentage of re-read failures was 0.0\n");
}

}  // namespace
