// SPDX-License-Identifier: MIT
// Reset, the butterfly seek test, the whole-drive read and write scans
// and the retry-timer calibration, end to end on small simulated drives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::commands_issued;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::printed_by_line;
using vex_test::VexRun;

// Runs vex command files on simulated drives and checks each run from up to three sides: the
// console text of a command line, the number of controller commands issued, and the machine's own
// totals. Those totals come from info, which asks the simulator tool for them as JSON, so a test
// reads them only after its run. Each test builds its own VexRun, so defects and counts do not
// carry over from one to the next.
nlohmann::json info(const VexRun& r) {
    return nlohmann::json::parse(test_support::sim_tool(r.machine(), {"info", "--json"}));
}

long count_of(const std::string& text, char c) { return std::count(text.begin(), text.end(), c); }

TEST(Reset, AGoodBoardReportsACorrectReset) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "reset\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, "reset", "Controller Reset Correctly\n")));
}

// One cyl setting with the text it must print and the number of 0x70 commands it must cause.
struct SeekCase {
    std::string line;
    std::string printed;
    int seeks;
};

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

// With cyl:N the test makes N-1 steps, each one mark and two seeks: cyl:4 gives 3 marks and 6
// seeks, and cyl:1 has no pair to seek between, so only the newline is printed.
TEST_P(SeekTest, MakesOnePairOfSeeksPerStep) {
    const SeekCase& c = GetParam();
    VexRun r;
    const auto result = r.run({{"a.cmd", c.line + "\n"}});
    EXPECT_EQ(printed_by_line(result.output, 1, c.line), c.printed);
    EXPECT_EQ(commands_issued(r, "0x70"), c.seeks);
}

INSTANTIATE_TEST_SUITE_P(Cylinders, SeekTest,
                         ::testing::Values(SeekCase{"cyl:1,st", "\n", 0}, SeekCase{"cyl:2,st", ".\n", 2},
                                           // Pairs 0-3, 1-2, 2-1: the last target stays current.
                                           SeekCase{"cyl:4,st,c", "...\nCylinder:   1\n", 6}));

// A data-mark defect on the listed track shows whether the scan read it.
class ReadAllScan : public ::testing::Test {
protected:
    // The defect and the list must name the same track, cylinder 1 head 2, or neither scan test
    // would prove anything about skipping. Slot 0 appears as sector 1 in the error line.
    void SetUp() override {
        test_support::sim_tool(r.machine(), {"defects", "add", "--cylinder", "1", "--head", "2", "--slot", "0",
                                             "--field", "dam", "--bits", "8"});
        test_support::write_file(r.dir.file("bad.txt"), "1,2\n");
    }
    VexRun r;
};

TEST_F(ReadAllScan, SkipsTheListedTrackWhileSkippingIsOn) {
    const auto result = r.run({{"a.cmd", "cyl:2,heads:3,bt:bad.txt,bton,c:0,ra,c\n"}});
    // Two cylinders of three heads are 6 tracks; one is skipped, leaving 5 * 36 = 180 marks. No
    // error line may appear, and the scan ends one past its last cylinder, at 2.
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:2,heads:3,bt:bad.txt,bton,c:0,ra,c"),
              "Bad Track Skipping Enabled\n" + std::string(5 * 36, '.') + "\nCylinder:   2\n");
    EXPECT_EQ(info(r)["sectors_read"], 2 * 5 * 36) << "one untimed and one timed read per sector";
}

TEST_F(ReadAllScan, ReadsEveryTrackWhileSkippingIsOff) {
    const auto result = r.run({{"a.cmd", "cyl:2,heads:3,bt:bad.txt,c:0,ra\n"}});
    const std::string printed = printed_by_line(result.output, 1, "cyl:2,heads:3,bt:bad.txt,c:0,ra");
    // The defective sector still gets its mark, so all 216 sectors are counted although one of
    // them also prints an error line.
    EXPECT_EQ(count_of(printed, '.'), 6 * 36);
    EXPECT_NE(printed.find("read ERROR at C:  1 S: 1 H:2 - DAM-Not-Found \n"), std::string::npos) << printed;
    // Failed reads count as well: 2 * 216 = 432, with nothing taken off for the bad sector.
    EXPECT_EQ(info(r)["sectors_read"], 2 * 6 * 36);
}

// Steps of 4 from sector 1 give 9 positions. After 33 the next would be 37, past the 36 sectors of
// the track, so the scan ends and leaves 37 as the current sector.
TEST(ReadAllScanSteps, TimesOneReadPerBlockPosition) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "cyl:1,heads:1,b:4,c:0,ra,s\n"}});
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:1,heads:1,b:4,c:0,ra,s"), ".........\nSector: 37\n");
    EXPECT_EQ(commands_issued(r, "0x20"), 2 * 9) << "sectors 1, 5, ..., 33";
}

TEST(ReadAllScanSteps, LogallReportsThePollCounts) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "logall,cyl:1,heads:1,c:0,ra\n"}});
    const std::string printed = printed_by_line(result.output, 1, "logall,cyl:1,heads:1,c:0,ra");
    // The whole text has to match. The poll counts are measured, so only their form is checked, at
    // least three digits, while the timer value must be exactly 660.
    EXPECT_TRUE(
        std::regex_match(printed, std::regex(std::string(36, '.') + "\nCurrent Timer Value is: 660\n"
                                                                    "Minimum Retry Loop Count Was: *[0-9]{3,}\n"
                                                                    "Maximum Retry Loop Count Was: *[0-9]{3,}\n\n")))
        << printed;
}

// The waiting line "heads" only serves as the key: it ends the scan after one mark and is not run
// as a command. The next line, "c", is run, and shows that the scan had not left cylinder 0.
TEST(ReadAllScanSteps, AKeyStopsTheScanAndItsLineIsDropped) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "cyl:2,c:0,ra\n"}}, "heads\nc\n");
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl:2,c:0,ra", ".\n")) + echoed(1, "c", "Cylinder:   0\n"));
}

TEST(WriteAllScan, WritesEveryBlockWithTheSelectedPattern) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "cyl:1,heads:2,c:0,pat:2,wa\n"}});
    EXPECT_EQ(printed_by_line(result.output, 1, "cyl:1,heads:2,c:0,pat:2,wa"),
              "Pattern  2 is in Write Buffer\n" + std::string(72, '.') + "\n");
    EXPECT_EQ(info(r)["sectors_written"], 72);
    // Reads back the last sector of the scan, head 1 sector 36, straight from the drive; 1024 hex
    // digits f are 512 bytes of ff.
    const auto sector =
        nlohmann::json::parse(test_support::sim_tool(r.machine(), {"sector", "0", "1", "36", "--json"}));
    EXPECT_EQ(sector["data"], std::string(1024, 'f'));
}

TEST(WriteAllScan, AKeyStopsAfterTheCurrentWriteWithItsMarkPrinted) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "cyl:2,c:0,wa\n"}}, "x\n");
    // The typed "x" is used up by the stop, so no echo of it follows the file's output.
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl:2,c:0,wa", ".\n")));
    EXPECT_EQ(info(r)["sectors_written"], 1);
}

// The timer already holds 660, so retcnt just prints it. The later tests set it to 0 first to
// force a calibration, which would show here as read and write commands.
TEST(RetryTimer, ASetTimerIsNotRecalibrated) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "retcnt\n"}});
    EXPECT_EQ(printed_by_line(result.output, 1, "retcnt"), "Retry Timer Set to: 660\n");
    EXPECT_EQ(commands_issued(r, "0x20") + commands_issued(r, "0x30"), 0);
}

int calibrated_timer(const std::string& printed) {
    std::smatch m;
    // The closing $ ties the match to the last line: after "retcnt:0,retcnt" the first line
    // reports 0 and only the second holds the calibrated value. The optional minus lets a negative
    // result be read and reported too.
    const std::regex line("Retry Timer Set to: *(-?[0-9]+)\n$");
    // A value no test accepts, so a missing line fails the caller's check instead of throwing in
    // stoi.
    if (!std::regex_search(printed, m, line)) return -99999;
    return std::stoi(m[1]);
}

// The calibration lands between a clean re-read and one that needed a
// retry: with an intermittent defect and controller retries on, the reads
// that took an extra revolution, and only those, count as retries.
TEST(RetryTimer, CalibrationSeparatesCleanReadsFromRetriedOnes) {
    VexRun r;
    test_support::sim_tool(r.machine(), {"defects", "add", "--cylinder", "0", "--head", "1", "--slot", "3", "--field",
                                         "data", "--bits", "3", "--probability", "0.5"});
    const auto result = r.run({{"a.cmd", "retcnt:0,retcnt\ner,cyl:1,heads:2\nlogall,c:0,ra\nrep:29\nlogerr,es\n"}});

    const int timer = calibrated_timer(printed_by_line(result.output, 1, "retcnt:0,retcnt"));
    EXPECT_EQ(printed_by_line(result.output, 1, "retcnt:0,retcnt"),
              "Retry Timer Set to:   0\nRetry Timer Set to: " + std::to_string(timer) + "\n");

    std::smatch m;
    const std::regex maximum("Maximum Retry Loop Count Was: *([0-9]+)\n");
    int clean_runs = 0;
    int retried_runs = 0;
    for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), maximum);
         it != std::sregex_iterator(); ++it) {
        const int longest = std::stoi((*it)[1]);
        // A run's longest poll count above the timer means at least one of its reads was slow
        // enough to count as a retry.
        if (longest > timer) {
            ++retried_runs;
        } else {
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs + retried_runs, 30);
    EXPECT_GT(clean_runs, 0);
    EXPECT_GT(retried_runs, 0) << "some read of the intermittent sector needed a retry";

    // Only one sector has the defect, so a run can add at most one '!' and marks must equal
    // retried runs.
    const long marks = count_of(result.output, '!');
    EXPECT_EQ(marks, retried_runs) << "one retried sector per retried run";
    // The retry count is padded to three places: 9 needs two extra blanks, 14 needs one. Thirty
    // runs cannot reach three digits.
    EXPECT_NE(printed_by_line(result.output, 5, "logerr,es")
                  .find(" Errors and " + std::string(marks < 10 ? "  " : " ") + std::to_string(marks) + " Retries\n"),
              std::string::npos);
}

TEST(RetryTimer, CalibrationIsOneWriteAndFiftyTimedPairsOfReads) {
    VexRun r;
    // The delay is set to 7 beforehand so that the second line can tell whether calibration put it
    // back.
    const auto result = r.run({{"a.cmd", "delay:7,retcnt:0,retcnt\ndelay\n"}});
    EXPECT_EQ(commands_issued(r, "0x30"), 1);
    EXPECT_EQ(commands_issued(r, "0x20"), 100);
    EXPECT_GT(calibrated_timer(printed_by_line(result.output, 1, "delay:7,retcnt:0,retcnt")), 0);
    EXPECT_EQ(printed_by_line(result.output, 2, "delay"), "Delay Timer Value is:     7\n")
        << "the operator's delay comes back";
}

}  // namespace
