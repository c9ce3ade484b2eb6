// SPDX-License-Identifier: MIT
// The statistical read test (sra, srv) and its report (ses) on small
// simulated drives with known defects: a hard one that fails every read and
// an intermittent one that fails some.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using test_support::sim_tool;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3",      "--heads", "2",           "--sectors",
                                              "4",           "--seed", "77",      "--no-defects"};
const std::string GEOMETRY = "cyl:3\nheads:2\nsectors:4\n";
const std::string STARS = "\n\n********************************************\n\nInitial Error(s) ";

// Sector 2 of cylinder 1, head 0 has no readable ID field.
void add_hard_id_defect(const std::string& machine) {
    sim_tool(machine,
             {"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "1", "--field", "id", "--bits", "8"});
}

// Sector 3 of cylinder 2, head 1 needs correction on about half its reads.
void add_intermittent_data_defect(const std::string& machine) {
    sim_tool(machine, {"defects", "add", "--cylinder", "2", "--head", "1", "--slot", "2", "--field", "data", "--bits",
                       "3", "--probability", "0.5"});
}

std::string format(const char* f, double a) {
    char text[160];
    std::snprintf(text, sizeof text, f, a);
    return text;
}

std::string format(const char* f, long a) {
    char text[160];
    std::snprintf(text, sizeof text, f, a);
    return text;
}

std::string format(const char* f, double a, long b) {
    char text[160];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}

std::string format(const char* f, long a, double b) {
    char text[160];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}

struct Tally {
    long attempts = 0;
    long successes = 0;
    long failures = 0;
    long longest_run = 0;
    long long_runs = 0;
};

// A sector report as the console (or the log) must show it.
std::string sector_report(const std::string& heading, const Tally& t, const char* kind_line, bool log) {
    const double success = t.attempts == 0 ? 0.0 : t.successes * 100.0 / t.attempts;
    const double failure = t.attempts == 0 ? 0.0 : t.failures * 100.0 / t.attempts;
    std::string text = STARS + heading;
    text += format(log ? "%3ld Reads Attempted\n" : "%3ld  Reads Attempted\n", t.attempts);
    text += format(log ? "%3ld Successful Reads    %4.1f %%\n" : "%3ld  Successful Reads\t    %4.1f %%\n", t.successes,
                   success);
    text += format(log ? "%3ld UN-Successful Reads %4.1f %%\n" : "%3ld  UN-Successful Reads   %4.1f %%\n", t.failures,
                   failure);
    text += format("This sector had a maximum of %3ld Successive Failures\n", t.longest_run);
    text += format("This sector exceeded 8 successive failures %3ld times\n", t.long_runs);
    text += log ? "Error Breakdown:\n\t %\t Reads\n" : "Error Breakdown:\n\t %\tReads\n";
    text += format("\t %5.1f\t%3ld - Successful Reads\n", success, t.successes);
    if (t.failures != 0) text += format(kind_line, failure, t.failures);
    return text;
}

// A sector whose every re-read fails, as a hard defect makes it.
Tally all_failed(long rereads) {
    // A run longer than 8 is counted at its ninth failure, and counting
    // starts again after it.
    return Tally{rereads, 0, rereads, rereads, rereads / 9};
}

const char* const ID_LINE = "\t %5.1f\t%3ld - ID Not Found Errors\n";
const char* const CORRECTABLE_LINE = "\t %5.1f\t%3ld - Correctable Data Errors\n";

class RereadRuns : public ::testing::TestWithParam<long> {};

// The hard sector alone: the scan of its track reads sector 1, fails on
// sector 2, re-reads it `sret` times and goes on with sectors 3 and 4.
TEST_P(RereadRuns, HardDefectFailsEveryRereadAndCountsTheRunsOverEight) {
    VexRun r(SMALL_DRIVE);
    add_hard_id_defect(r.machine());
    const long sret = GetParam();
    const std::string sret_line = "sret:" + std::to_string(sret);
    const auto result = r.run({{"a.cmd", "cyl:2\nheads:1\nsectors:4\nc:1\n" + sret_line + "\nsra\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = sector_report(" ID-Not-Found  at C:1  S:2  H:0 \n", all_failed(sret), ID_LINE, false);
    EXPECT_EQ(result.output,
              file_run(echoed(1, "cyl:2") + echoed(2, "heads:1") + echoed(3, "sectors:4") + echoed(4, "c:1") +
                       echoed(5, sret_line) + echoed(6, "sra", "." + report + "..\n")));
}

INSTANTIATE_TEST_SUITE_P(Rereads, RereadRuns, ::testing::Values(1L, 8L, 9L, 17L, 18L, 27L));

struct LimitCase {
    const char* name;
    const char* settings;  // lines before the scan
    bool report;           // a sector report is printed
    Tally tally;           // and shows these counts
};

class RereadLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RereadLimits, SretAndStimeBoundTheRereadsOfTheHardSector) {
    VexRun r(SMALL_DRIVE);
    add_hard_id_defect(r.machine());
    const LimitCase& c = GetParam();
    const auto result = r.run({{"a.cmd", std::string("cyl:2\nheads:1\nsectors:4\nc:1\n") + c.settings + "sra\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string report =
        c.report ? sector_report(" ID-Not-Found  at C:1  S:2  H:0 \n", c.tally, ID_LINE, false) : "";
    EXPECT_NE(result.output.find("sra\n\n." + report + "..\n\n\n* "), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Limits, RereadLimits,
                         ::testing::Values(
                             // No re-reads and no report: the failure is only counted.
                             LimitCase{"NoRereads", "sret:0\n", false, {}},
                             // A negative count reports a sector that was not re-read at all.
                             LimitCase{"NegativeSret", "sret:-1\n", true, Tally{0, 0, 0, 0, 0}},
                             // A time limit below 0 seconds is passed by the first re-read.
                             LimitCase{"TimeLimitPassed", "sret:20\nstime:-1\n", true, Tally{1, 0, 1, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A block of four sectors that fails at its second sector counts two
// sectors read, not four; the rest of the track is then read one sector at
// a time.
TEST(StatisticalScan, FailedBlockCountsTheSectorsUpToTheFailingOne) {
    VexRun r(SMALL_DRIVE);
    add_hard_id_defect(r.machine());
    const auto result = r.run({{"a.cmd", "cyl:2\nheads:1\nsectors:4\nc:1\nsret:5\nblocks:4\nsra\nses\nes\nblocks\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = sector_report(" ID-Not-Found  at C:1  S:2  H:0 \n", all_failed(5), ID_LINE, false);
    EXPECT_NE(result.output.find("sra\n\n" + report + "..\n\n\n* "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ses\n\n  1 Initial Errors After Reading   4 Sectors\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("After Reading   9 Sectors and Writing   0 Sectors\n"), std::string::npos)
        << result.output;
    // The block count is the operator's again after the scan.
    EXPECT_NE(result.output.find("Blocks:  4\n"), std::string::npos) << result.output;
}

struct BlockCase {
    const char* scan;
    int sector;  // the corrected one, on cylinder 2, head 1
    int blocks;
    const char* marks;  // what the scan prints around the report (R)
};

class CorrectedInABlock : public ::testing::TestWithParam<BlockCase> {};

// A block whose sector needs correction, first, inside or last of the
// block and of the track: a read of several sectors says which sector it
// was, so the scan re-reads that sector straight away; a verify does not,
// so its block is verified again one sector at a time. Either way the
// report names the right sector, the rest of the track is read after it,
// and no sector is counted twice.
TEST_P(CorrectedInABlock, TheCorrectedSectorIsFoundAndReread) {
    const BlockCase& c = GetParam();
    VexRun r(SMALL_DRIVE);
    sim_tool(r.machine(), {"defects", "add", "--cylinder", "2", "--head", "1", "--slot", std::to_string(c.sector - 1),
                           "--field", "data", "--bits", "3"});
    const std::string scan = c.scan;
    const std::string blocks = "blocks:" + std::to_string(c.blocks);
    const auto result = r.run({{"a.cmd", GEOMETRY + "c:2\nsret:5\n" + blocks + "\n" + scan + "\nses\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string heading = " Data-Corrected  at C:2  S:" + std::to_string(c.sector) + "  H:1 \n";
    const std::string report = sector_report(heading, all_failed(5), CORRECTABLE_LINE, false);
    std::string marks = c.marks;
    marks.replace(marks.find('R'), 1, report);
    EXPECT_NE(result.output.find(scan + "\n\n" + marks + "\n\n\n* "), std::string::npos) << result.output;
    // Both tracks' sectors counted once as initial reading.
    EXPECT_NE(result.output.find("ses\n\n  1 Initial Errors After Reading   8 Sectors\n"), std::string::npos)
        << result.output;
}

INSTANTIATE_TEST_SUITE_P(Scans, CorrectedInABlock,
                         ::testing::Values(BlockCase{"sra", 1, 4, ".R..."}, BlockCase{"sra", 3, 4, ".R."},
                                           BlockCase{"sra", 4, 4, ".R"}, BlockCase{"sra", 2, 2, "..R.."},
                                           BlockCase{"sra", 4, 2, "...R"}, BlockCase{"srv", 3, 4, ".R."},
                                           BlockCase{"srv", 4, 4, ".R."}),
                         [](const auto& info) {
                             return std::string(info.param.scan) + "_sector" + std::to_string(info.param.sector) +
                                    "_of" + std::to_string(info.param.blocks);
                         });

// After `zero` every count is 0 and no rate can be formed: the report shows
// 0.0 for the rates and the shares, and prints every line.
TEST(StatisticsReport, AfterZeroEveryFigureIsZeroOnTheConsoleAndInTheLog) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", "lognorm:run.log\nzero\nses\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string head =
        "  0 Initial Errors After Reading   0 Sectors\n"
        "Error Rate ( initial errors ) is  0.0e+00  Bits/Error \n"
        "\n\tError Breakdown\t% \tErrors\n";
    const std::string breakdown =
        "\t 0.0\t  0\tData Address Mark Not Found\n\t 0.0\t  0\tID Not Found\n"
        "\t 0.0\t  0\tCorrectable Data\n\t 0.0\t  0\tUn-Correctable Data\n\n"
        "  0 Statistical Re-read Errors after Re-reading   0 Sectors\n"
        "Error Rate ( re-reads ) is 0.0e+00  Bits/Error \n";
    const std::string rows =
        "\t\tDamnf\t0  \t0  \t0  \t0  \nInitial\t\tIdnf\t0  \t0  \t0  \t0  \n"
        "Errors\t\tCecc\t0  \t0  \t0  \t0  \n\t\tUecc\t0  \t0  \t0  \t0  \n";
    const std::string maxima =
        "\nThe maximum number of sucessive re-read errors was   0\n"
        "The maximum percentage of re-read failures was 0.0\n";
    EXPECT_EQ(result.output,
              file_run(echoed(1, "lognorm:run.log") + echoed(2, "zero") +
                       echoed(3, "ses",
                              head + breakdown + "\n\t\t\tSubsequent Re-Read Errors\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n" +
                                  rows + maxima)));
    EXPECT_EQ(r.file("run.log"),
              "  2 zero\n\n  3 ses\n\n"
              "  0 Initial Errors After Reading   0 Sectors\n"
              "Error Rate ( initial errors ) is 0.0e+00  Bits/Error \n"
              "\n\tError Breakdown\t% \tErrors\n" +
                  breakdown + "  0 Statistical Retry Errors\n\n\t\t\tSubsequent Re-Read Errors\n" +
                  "\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n" + rows + "\n" + maxima);
}

struct ScanCase {
    const char* name;
    const char* scan;  // sra or srv
    bool log;
};

class StatisticalScan : public ::testing::TestWithParam<ScanCase> {};

// One hard and one intermittent defect. The hard sector's report is exact;
// the intermittent one's counts come from the drive, and its report must
// be the exact text of those counts. The statistics report then holds both.
TEST_P(StatisticalScan, HardAndIntermittentDefectsAreReportedAndCounted) {
    VexRun r(SMALL_DRIVE);
    add_hard_id_defect(r.machine());
    add_intermittent_data_defect(r.machine());
    const ScanCase& c = GetParam();
    const std::string scan = c.scan;
    // The intermittent sector is scanned several times, so that its
    // initial error shows at least once.
    std::string commands = GEOMETRY + "sret:20\n" + (c.log ? "logerr:run.log\n" : "") + scan + "\n";
    for (int i = 0; i < 6; ++i) commands += "c:2\n" + scan + "\n";
    const auto result = r.run({{"a.cmd", commands + "ses\nes\n"}});
    EXPECT_EQ(result.exit_status, 0);

    const std::string hard = sector_report(" ID-Not-Found  at C:1  S:2  H:0 \n", all_failed(20), ID_LINE, false);
    ASSERT_NE(result.output.find(hard + "."), std::string::npos) << "hard sector report\n" << result.output;

    static const std::regex intermittent_report(
        R"(Initial Error\(s\)  Data-Corrected  at C:2  S:3  H:1 \n *(\d+)  Reads Attempted\n *(\d+)  Successful)"
        R"( Reads\t *[\d.]+ %\n *(\d+)  UN-Successful Reads *[\d.]+ %\nThis sector had a maximum of *(\d+))"
        R"( Successive Failures\nThis sector exceeded 8 successive failures *(\d+) times\n)");
    long reports = 0;
    long intermittent_failures = 0;
    for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), intermittent_report);
         it != std::sregex_iterator(); ++it) {
        const Tally t{std::stol((*it)[1]), std::stol((*it)[2]), std::stol((*it)[3]), std::stol((*it)[4]),
                      std::stol((*it)[5])};
        EXPECT_EQ(t.attempts, 20);
        EXPECT_EQ(t.successes + t.failures, t.attempts);
        EXPECT_LE(t.longest_run, t.failures);
        const std::string expected = sector_report(" Data-Corrected  at C:2  S:3  H:1 \n", t, CORRECTABLE_LINE, false);
        EXPECT_NE(result.output.find(expected + "."), std::string::npos) << expected << "\nin\n" << result.output;
        ++reports;
        intermittent_failures += t.failures;
    }
    ASSERT_GT(reports, 0) << "the intermittent defect never failed a scan's read\n" << result.output;

    // Every sector of the drive was read once by the first scan, and the
    // sectors of cylinder 2 again by each later one, less the re-reads.
    const long initial_errors = 1 + reports;
    const long initial_sectors = 24 + 6 * 8;
    const long rereads = 20 * initial_errors;
    const long reread_errors = 20 + intermittent_failures;
    const double id_share = 100.0 / initial_errors;
    std::string ses =
        format("%3ld", initial_errors) + format(" Initial Errors After Reading %3ld Sectors\n", initial_sectors) +
        format("Error Rate ( initial errors ) is  %-8.1e Bits/Error \n", initial_sectors * 4096.0 / initial_errors) +
        "\n\tError Breakdown\t% \tErrors\n" + "\t 0.0\t  0\tData Address Mark Not Found\n" +
        format("\t %3.1f\t%3ld\tID Not Found\n", id_share, 1L) +
        format("\t %3.1f\t%3ld\tCorrectable Data\n", 100.0 - id_share, reports) +
        "\t 0.0\t  0\tUn-Correctable Data\n\n" + format("%3ld", reread_errors) +
        format(" Statistical Re-read Errors after Re-reading %3ld Sectors\n", rereads) +
        format("Error Rate ( re-reads ) is %-8.1e Bits/Error \n", rereads * 4096.0 / reread_errors) +
        "\n\t\t\tSubsequent Re-Read Errors\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n"
        "\t\tDamnf\t0  \t0  \t0  \t0  \n"
        "Initial\t\tIdnf\t0  \t20 \t0  \t0  \n" +
        format("Errors\t\tCecc\t0  \t0  \t%-3ld\t0  \n", intermittent_failures) +
        "\t\tUecc\t0  \t0  \t0  \t0  \n"
        "\nThe maximum number of sucessive re-read errors was  20\n"
        "The maximum percentage of re-read failures was 100.0\n";
    EXPECT_NE(result.output.find("ses\n\n" + ses + "\n\n* "), std::string::npos) << ses << "\nin\n" << result.output;

    // The engine counted every failed command; a verify that needed
    // correction has no data phase and is not counted as corrected data.
    const long corrected = intermittent_failures + (scan == "sra" ? reports : 0);
    const long id_errors = 21;
    EXPECT_NE(result.output.find(format("\n%-3ld Errors and   0 Retries\n", id_errors + corrected)), std::string::npos)
        << result.output;

    if (!c.log) return;
    const std::string log = r.file("run.log");
    const std::string hard_log = sector_report(" ID-Not-Found  at C:1  S:2  H:0 \n", all_failed(20), ID_LINE, true);
    EXPECT_NE(log.find(hard_log), std::string::npos) << log;
    EXPECT_NE(log.find(format("%3ld Statistical Retry Errors\n", reread_errors)), std::string::npos) << log;
    EXPECT_NE(log.find("\n\t\t\tSubsequent Re-Read Errors\n\n\t\t\tDamnf\tIdnf\tCecc\tUecc\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\t\tUecc\t0  \t0  \t0  \t0  \n\n\nThe maximum number"), std::string::npos) << log;
    EXPECT_NE(log.find(format("Error Rate ( initial errors ) is %-8.1e Bits/Error \n",
                              initial_sectors * 4096.0 / initial_errors)),
              std::string::npos)
        << log;
    // Progress marks stay on the console.
    EXPECT_EQ(log.find(".."), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Scans, StatisticalScan,
                         ::testing::Values(ScanCase{"Read", "sra", false}, ScanCase{"ReadLogged", "sra", true},
                                           ScanCase{"Verify", "srv", false}, ScanCase{"VerifyLogged", "srv", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
