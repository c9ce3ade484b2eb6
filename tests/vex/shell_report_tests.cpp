// SPDX-License-Identifier: MIT
// The settings report on the console and in the log.
#include <gtest/gtest.h>

#include <string>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

// The console form of the report, from the end of the log status line onward. It opens with a line
// end because the status text before it, such as "Log File Not Open", has none of its own.
const char* const DEFAULT_BODY =
    "\nDrive: 0\n"
    "Blocks:  1    Sector Size:512\n"
    "Last Access was at C:   0 S:  1 H: 0\n"
    "Step Rate Option:  0  Interleave: 11\n"
    "Current Data Buffer Offset is   0\n"
    "Retries Disabled\n"
    "Drive Characteristics\n"
    "   Cylinders:   969\n"
    "   Heads:  9\n"
    "   Sectors/Track: 36\n"
    "   Start write precompensation at cyl:   255\n"
    "   Reduced Write Current:  N/A\n"
    "Current Data Pattern is 1\n"
    "Logging C/H/S at first of sector is  OFF\n";

TEST(VexSettingsReport, DefaultsWithoutALog) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "list\n"}});
    // The std::string around the first literal is needed, since two character pointers cannot be
    // added.
    EXPECT_EQ(result.output, file_run(echoed(1, "list",
                                             std::string("\nCURRENT SETTINGS\n\n0  Errors and 0  Retries\n"
                                                         "Logging Normal, Log File Not Open") +
                                                 DEFAULT_BODY)));
}

// Each value is set away from its default, so a line that ignored its setting would show. Reduced
// Write Current has no command here, yet it reads 128, the precomp value, where the default report
// has N/A.
TEST(VexSettingsReport, ChangedSettings) {
    VexRun r;
    const auto result = r.run({{"a.cmd",
                                "d:1,blocks:12,size:256,c:300,s:7,h:4,step:3,i:2,o:9,er,cyl:615,heads:8,sectors:30,"
                                "precomp:128,pat:5,idon,logerr,list\n"}});
    EXPECT_NE(result.output.find("Log Errors, Log File Not Open\n"
                                 "Drive: 1\n"
                                 "Blocks: 12    Sector Size:256\n"
                                 "Last Access was at C: 300 S:  7 H: 4\n"
                                 "Step Rate Option:  3  Interleave:  2\n"
                                 "Current Data Buffer Offset is   9\n"
                                 "Retries Enabled\n"
                                 "Drive Characteristics\n"
                                 "   Cylinders:   615\n"
                                 "   Heads:  8\n"
                                 "   Sectors/Track: 30\n"
                                 "   Start write precompensation at cyl:   128\n"
                                 "   Reduced Write Current:   128\n"
                                 "Current Data Pattern is 5\n"
                                 "Logging C/H/S at first of sector is  ON\n"),
              std::string::npos)
        << result.output;
}

// Covers the two level names that ChangedSettings, which uses logerr, leaves out.
TEST(VexSettingsReport, LevelNames) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "logall,list\nlognorm,list\n"}});
    EXPECT_NE(result.output.find("Log All, Log File Not Open\n"), std::string::npos);
    EXPECT_NE(result.output.find("Logging Normal, Log File Not Open\n"), std::string::npos);
}

TEST(VexSettingsReport, TheLogGetsTheHeadAndItsOwnBody) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "lognorm:run.log\ntitle:other,help:zz,exec:nothere\nlist\n"}});
    // The name stays that of the log, whatever string arguments came later.
    EXPECT_NE(result.output.find("Logging Normal, Log File Name is run.log\nDrive: 0\n"), std::string::npos)
        << result.output;
    const std::string log = r.file("run.log");
    // The log's form differs from the console's: "Drive:" follows the file name with no line end
    // between, the retries line comes before the buffer offset, widths and indents differ, and
    // there is no line about logging C/H/S.
    const std::string report =
        "  3 list\n\n"
        "\nCURRENT SETTINGS\n\n0  Errors and 0  Retries\n"
        "Logging Normal, Log File Name is run.log"
        "Drive:  0\n"
        "Blocks:   1  Sector Size: 512\n"
        "Last Access was at C:   0 S:  1 H: 0\n"
        "Step Rate Option:  0 Interleave: 11\n"
        "Retries Disabled\n"
        "Current Data Buffer Offset is   0\n"
        "Drive Characteristics\n"
        " Cylinders:   969\n"
        " Heads:  9\n"
        " Sectors/Track: 36\n"
        " Start write precompensation at cyl:   255\n"
        " Reduced Write Current: N/A\n"
        "Current Data Pattern is 1\n";
    // Must stop the test here, because with a shorter log the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(log.size(), report.size());
    // Only the tail is compared, so what the earlier command lines put in the log does not matter.
    EXPECT_EQ(log.substr(log.size() - report.size()), report);
}

}  // namespace
