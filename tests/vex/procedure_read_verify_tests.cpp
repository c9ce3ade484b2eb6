// SPDX-License-Identifier: MIT
// The read-verify scan (rva) on a small simulated drive with one sector
// whose ID cannot be read and one whose data needs correction on every read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using test_support::sim_tool;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3", "--heads", "2", "--sectors", "4", "--no-defects"};
const std::string SETUP = "cyl:3\nheads:2\nsectors:4\nblocks:3\n";
const std::string SETUP_ECHO =
    echoed(1, "cyl:3") + echoed(2, "heads:2") + echoed(3, "sectors:4") + echoed(4, "blocks:3");

// Sector 2 of cylinder 1, head 0 has no readable ID; sector 3 of cylinder 2,
// head 1 has a short burst in its data that the ECC corrects.
void add_defects(const std::string& machine) {
    sim_tool(machine,
             {"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "1", "--field", "id", "--bits", "8"});
    sim_tool(machine,
             {"defects", "add", "--cylinder", "2", "--head", "1", "--slot", "2", "--field", "data", "--bits", "3"});
}

// The failed sector is reported twice and its kind counted twice, its error
// once; the corrected one is reported without a count. The block count is
// the operator's again afterwards.
const std::string SUMMARY =
    "\n1   Errors and   0 Retries\nThe Following Controller ERRORS Were Encountered\n\n"
    "  2 -  ID-Not-Found \nAfter Reading  25 Sectors and Writing   0 Sectors\n";

TEST(ReadVerifyScan, ReportsTheFailedAndTheCorrectedSectorOnTheConsole) {
    VexRun r(SMALL_DRIVE);
    add_defects(r.machine());
    const auto result = r.run({{"a.cmd", SETUP + "rva\nes\nblocks\nc\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, file_run(SETUP_ECHO +
                                      echoed(5, "rva",
                                             "+ ERROR at C:  1 S: 2 H:0 - ID-Not-Found \n"
                                             "\n Error occurred at C:    1  S:    2 H:    0 ID-Not-Found !+"
                                             "\n Data Corrected at C:    2  S:    3  H:    1!+") +
                                      echoed(6, "es", SUMMARY) + echoed(7, "blocks", "Blocks:  3\n") +
                                      echoed(8, "c", "Cylinder:   3\n")));
    // A verify reads nothing into the host's buffer and writes nothing.
    const std::string info = sim_tool(r.machine(), {"info", "--json"});
    EXPECT_NE(info.find("\"0x40\": 25"), std::string::npos) << info;
}

TEST(ReadVerifyScan, WithALogTheLocationsGoToTheLogOnly) {
    VexRun r(SMALL_DRIVE);
    add_defects(r.machine());
    const auto result = r.run({{"a.cmd", SETUP + "lognorm:run.log\nrva\nes\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find(echoed(6, "rva", "+ ERROR at C:  1 S: 2 H:0 - ID-Not-Found \n ID-Not-Found !+!+") +
                                 echoed(7, "es", SUMMARY)),
              std::string::npos)
        << result.output;
    EXPECT_EQ(r.file("run.log"),
              "  6 rva\n\n ERROR at C:  1 S: 2 H:0 - ID-Not-Found \n"
              "\n Error occurred at C:    1  S:    2  H:    0 ID-Not-Found "
              "\n Data Corrected at C:    2  S:    3  H:    1"
              "  7 es\n\n" +
                  SUMMARY);
}

// A key seen after the first verify ends the scan on its cylinder; the
// cylinder's mark is still printed.
TEST(ReadVerifyScan, KeyStopsTheScanWhereItIs) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", SETUP + "rva\nc\ns\nh\nblocks\n"}}, "\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, file_run(SETUP_ECHO + echoed(5, "rva", "+") + echoed(6, "c", "Cylinder:   0\n") +
                                      echoed(7, "s", "Sector:  1\n") + echoed(8, "h", "Head:  0\n") +
                                      echoed(9, "blocks", "Blocks:  3\n")));
}

}  // namespace
