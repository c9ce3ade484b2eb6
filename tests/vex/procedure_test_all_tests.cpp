// SPDX-License-Identifier: MIT
// The test-all sequence (ta) on a small simulated drive: both passes over
// the test area of the last cylinders, the summary, the key stop, and a test
// area larger than the drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using test_support::sim_tool;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

// Three cylinders of two heads, from the factory with six sectors a track;
// the sequence formats four, with interleave 1 numbering them from 1 as the
// compare test reads them.
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3", "--heads", "2", "--sectors", "6", "--no-defects"};
const std::string SETUP = "cyl:3\nheads:2\nsectors:4\ni:1\n";

// The slots of a track as the drive holds them.
int slot_count(const std::string& machine, const char* cylinder, const char* head) {
    const std::string track = sim_tool(machine, {"track", cylinder, head, "--json"});
    int slots = 0;
    for (auto at = track.find("\"sector\""); at != std::string::npos; at = track.find("\"sector\"", at + 1)) ++slots;
    return slots;
}

// One pass, as the console shows it at the default report level: the
// recalibration's name, a mark per track formatted, one per sector compared.
std::string pass_text(const std::string& heading, const std::string& ecc_test) {
    return heading + "Recalibrating Drive\nrecal\nFormatting the Drive\n....\nWrite/Read Test\n" +
           std::string(16, '.') + "\n\n" + ecc_test;
}

const std::string ECC_PASS = pass_text("ECC Mode Test All\n\n", "Error Correction Test\n.............\n\n");
const std::string CRC_PASS = pass_text("CRC Mode Test All\n\n", "");
const std::string PREAMBLE =
    "Block size reset to 1\nResetting the Controller\nController Reset Correctly\nController Diagnostic Test\n"
    "diag\nInitializing Disk Drive Parameters\nidc\n";
const std::string SUMMARY = "0   Errors and   0 Retries\nAfter Reading  90 Sectors and Writing  59 Sectors\n";

TEST(TestAll, CleanDriveRunsBothPassesOverTheLastCylindersAndSummarises) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", SETUP + "test:2\nta\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl:3") + echoed(2, "heads:2") + echoed(3, "sectors:4") +
                                      echoed(4, "i:1") + echoed(5, "test:2") +
                                      echoed(6, "ta", PREAMBLE + ECC_PASS + CRC_PASS + SUMMARY + "\nTest ALL Done\n")));

    // Only the last two cylinders were formatted, once in each pass; the
    // first keeps the factory's format.
    EXPECT_EQ(slot_count(r.machine(), "0", "0"), 6);
    EXPECT_EQ(slot_count(r.machine(), "1", "1"), 4);
    EXPECT_EQ(slot_count(r.machine(), "2", "0"), 4);
    const std::string info = sim_tool(r.machine(), {"info", "--json"});
    EXPECT_NE(info.find("\"0x50\": 8"), std::string::npos) << info;
    EXPECT_NE(info.find("\"0x90\": 1"), std::string::npos) << info;
    EXPECT_NE(info.find("\"0x91\": 1"), std::string::npos) << info;
}

TEST(TestAll, LogHoldsTheStepsAndTheSummaryButNoMarks) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", SETUP + "test:2\nlogerr:ta.log\nta\n"}});
    EXPECT_EQ(result.exit_status, 0);
    // At the errors-only level no command names are printed.
    const std::string console =
        "Block size reset to 1\nResetting the Controller\nController Reset Correctly\nController Diagnostic Test\n"
        "Initializing Disk Drive Parameters\nECC Mode Test All\n\nRecalibrating Drive\nFormatting the Drive\n....\n"
        "Write/Read Test\n................\n\nError Correction Test\n.............\n\n"
        "CRC Mode Test All\n\nRecalibrating Drive\nFormatting the Drive\n....\nWrite/Read Test\n................\n\n" +
        SUMMARY + "\nTest ALL Done\n";
    EXPECT_NE(result.output.find(echoed(7, "ta", console)), std::string::npos) << result.output;
    EXPECT_EQ(r.file("ta.log"),
              "  7 ta\n\nResetting the Controller\nController Diagnostic Test\nInitializing Disk Drive Parameters\n"
              "ECC Mode Test All\n\nRecalibrating Drive\nFormatting the Drive\n\nWrite/Read Test\n\n"
              "Error Correction Test\n\n\nCRC Mode Test All\n\nRecalibrating Drive\nFormatting the Drive\n\n"
              "Write/Read Test\n\n" +
                  SUMMARY + "\nTest ALL Done\n");
}

// A key waiting when the first recalibration is done ends the sequence
// there: no format, no summary; the key's line is used up.
TEST(TestAll, KeyAfterTheRecalibrationEndsTheSequence) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", SETUP + "test:2\nta\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl:3") + echoed(2, "heads:2") + echoed(3, "sectors:4") +
                                      echoed(4, "i:1") + echoed(5, "test:2") +
                                      echoed(6, "ta", PREAMBLE + "ECC Mode Test All\n\nRecalibrating Drive\nrecal\n")));
    const std::string info = sim_tool(r.machine(), {"info", "--json"});
    EXPECT_EQ(info.find("\"0x50\""), std::string::npos) << info;
    EXPECT_EQ(slot_count(r.machine(), "2", "1"), 6);
}

// A test area of more cylinders than the drive has is the whole drive.
TEST(TestAll, TestAreaLargerThanTheDriveCoversTheWholeDrive) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", SETUP + "test:20\nta\nes\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("\n0   Errors and   0 Retries\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Formatting the Drive\n......\nWrite/Read Test\n" + std::string(24, '.') + "\n"),
              std::string::npos)
        << result.output;
    for (const char* cylinder : {"0", "1", "2"}) EXPECT_EQ(slot_count(r.machine(), cylinder, "1"), 4) << cylinder;
}

}  // namespace
