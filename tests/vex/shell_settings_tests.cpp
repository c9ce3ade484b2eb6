// SPDX-License-Identifier: MIT
// The show-or-set commands, switches and the other settings commands, each
// at the bounds of what it accepts, as the operator sees them.
#include <gtest/gtest.h>

#include <string>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

// Commas put several commands on one line, so a case can set a value and then show it: in "d:3,d"
// the second command reports what the first one stored.
struct SettingsCase {
    const char* line;
    const char* output;  // what the line prints between its echo and its end
};

class VexSettings : public testing::TestWithParam<SettingsCase> {
protected:
    // One VexRun is built at first use and shared by the cases, which saves setting one up for
    // each. Settings do not carry over, since each run starts the program afresh: "b" shows 1
    // whichever case ran before. Files in the work directory do remain, so a case should not
    // depend on their absence.
    static VexRun& vex() {
        static VexRun run;
        return run;
    }
};

// The whole output is compared, so a message too many fails a case just as a missing one does.
TEST_P(VexSettings, PrintsExactly) {
    const SettingsCase& c = GetParam();
    const auto result = vex().run({{"a.cmd", std::string(c.line) + "\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, c.line, c.output)));
}

// Refused values leave the setting as it was, some with a message (i:32) and some silently
// (drive:4, size:300). A cylinder is kept in 16 bits, so 70000 shows as 70000 - 65536 = 4464. For
// fill, 5a is read as hexadecimal but 1234, all decimal digits, as decimal, and is shown as 4d2.
// Numbers are padded to a least width and grow beyond it when needed, as with precomp:1000.
INSTANTIATE_TEST_SUITE_P(
    ShowOrSet, VexSettings,
    testing::Values(
        SettingsCase{"b", "Blocks:  1\n"}, SettingsCase{"blocks:255,b", "Blocks: 255\n"},
        SettingsCase{"blocks:0,b", "Illegal Block Count Specified\nBlocks:  1\n"},
        SettingsCase{"blocks:256,b", "Illegal Block Count Specified\nBlocks:  1\n"},
        // Accepted or not, a block count sets both byte counts to the sector size.
        SettingsCase{"size:128,blocks:0,buf,buf",
                     "Illegal Block Count Specified\nRead Buffer Contains  128 bytes\n"
                     "Write Buffer Contains  128 bytes\n"},
        SettingsCase{"cyl", "Cylinders/Drive: 969\n"}, SettingsCase{"cyl:-5,cyl", "Cylinders/Drive:  -5\n"},
        SettingsCase{"d", "Drive:  0\n"}, SettingsCase{"d:3,d", "Drive:  3\n"},
        SettingsCase{"drive:4,drive", "Drive:  0\n"}, SettingsCase{"d:-1,d", "Drive:  0\n"},
        SettingsCase{"heads:1,heads", "Heads/Drive:  1\n"}, SettingsCase{"heads:16,heads", "Heads/Drive: 16\n"},
        SettingsCase{"heads:0,heads", "Heads/Drive:  9\n"}, SettingsCase{"heads:17,heads", "Heads/Drive:  9\n"},
        SettingsCase{"sectors:30,sectors", "Sectors/Track: 30\n"},
        SettingsCase{"precomp", "Precompensation Starts at: 255\n"},
        SettingsCase{"precomp:1000,precomp", "Precompensation Starts at: 1000\n"},
        SettingsCase{"i", "Interleave: 11\n"}, SettingsCase{"i:0,i", "Interleave:  0\n"},
        SettingsCase{"interleave:31,i", "Interleave: 31\n"},
        SettingsCase{"i:32,i", "Illegal Interleave Factor\nInterleave: 11\n"},
        SettingsCase{"i:-1", "Illegal Interleave Factor\n"}, SettingsCase{"step", "Step Rate Option:  0\n"},
        SettingsCase{"step:15,step", "Step Rate Option: 15\n"},
        SettingsCase{"step:16,step", "Illegal Step Rate Option\nStep Rate Option:  0\n"},
        SettingsCase{"size", "Sector Size: 512\n"}, SettingsCase{"size:128,size", "Sector Size: 128\n"},
        SettingsCase{"size:1024,size", "Sector Size: 1024\n"}, SettingsCase{"size:300,size", "Sector Size: 512\n"},
        SettingsCase{"ecclen", "Burst Error Length is:   5\n"},
        SettingsCase{"ecclen:11,ecclen", "Burst Error Length is:  11\n"},
        SettingsCase{"ecclen:7,ecclen", "Illegal Burst Error Length Specified\nBurst Error Length is:   5\n"},
        SettingsCase{"test", "Test Last 20 Cylinders\n"}, SettingsCase{"test:5,test", "Test Last  5 Cylinders\n"},
        SettingsCase{"seed", "Seed: 1234\n"}, SettingsCase{"seed:0,seed", "Seed:   0\n"},
        SettingsCase{"c", "Cylinder:   0\n"}, SettingsCase{"c:70000,c", "Cylinder: 4464\n"},
        SettingsCase{"h", "Head:  0\n"}, SettingsCase{"h:15,h", "Head: 15\n"}, SettingsCase{"s", "Sector:  1\n"},
        SettingsCase{"s:36,s", "Sector: 36\n"}, SettingsCase{"gs", "Gap Size Value is 29\n"},
        SettingsCase{"gs:5,gs", "Gap Size Value is  5\n"}, SettingsCase{"fill", "Fill Value is 00\n"},
        SettingsCase{"fill:5a,fill", "Fill Value is 5a\n"}, SettingsCase{"fill:1234,fill", "Fill Value is 4d2\n"},
        SettingsCase{"sret", "SRET: 100\n"}, SettingsCase{"sret:100000,sret", "SRET: 100000\n"},
        SettingsCase{"stime", "Maximum STIME in seconds 99999\n"},
        SettingsCase{"stime:5,stime", "Maximum STIME in seconds   5\n"},
        SettingsCase{"delay", "Delay Timer Value is:     1\n"},
        SettingsCase{"delay:70000,delay", "Delay Timer Value is: 70000\n"}));

// A title is kept in lower case without its blanks and is printed with no line end, so "Drive 7
// run" comes back as "drive7run". The switches print nothing themselves; their effect is checked
// through the settings report further down. For ob, -1 is shown as the 16-bit value ffff.
INSTANTIATE_TEST_SUITE_P(
    Others, VexSettings,
    testing::Values(SettingsCase{"chip", "Testing CV8430 Component\n"},
                    SettingsCase{"chip:8450,chip", "Testing CV8450 Component\n"},
                    SettingsCase{"chip:8450,chip:8430,chip", "Testing CV8430 Component\n"},
                    SettingsCase{"chip:5,chip", "Illegal CHIP\nTesting CV8430 Component\n"},
                    SettingsCase{"retcnt:100", "Retry Timer Set to: 100\n"}, SettingsCase{"title", ""},
                    SettingsCase{"title:Drive 7 run,title", "drive7run"},
                    SettingsCase{"bton,btoff", "Bad Track Skipping Enabled\nBad Track Skipping Disabled\n"},
                    SettingsCase{"bt:none.lst", "Bad Track File Open Error - none.lst\n"},
                    SettingsCase{"dr,er,ecc,crc,stop,go,idon,idoff", ""},
                    SettingsCase{"ob:5a", "Data Byte Written:5a\n"},
                    SettingsCase{"ob:-1", "Data Byte Written:ffff\n"}));

TEST(VexSettingsLog, OnlyTheLoggedMessagesReachTheLog) {
    VexRun r;
    r.run({{"a.cmd", "lognorm:s.log\nblocks:0,i:32,step:16,ecclen:7,chip:5,bton,cyl,cvt:5\n"}});
    EXPECT_EQ(r.file("s.log"),
              "  2 blocks:0,i:32,step:16,ecclen:7,chip:5,bton,cyl,cvt:5\n\n"
              "Illegal Block Count Specified\nIllegal CHIP\nBad Track Skipping Enabled\n");
}

// Retries and C/H/S logging are both off by default, so the first line must switch them on before
// the second can prove that dr and idoff do anything.
TEST(VexSettingsSwitches, ShowInTheSettingsReport) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "er,idon,list\ndr,idoff,list\n"}});
    const std::string& out = result.output;
    // Cutting the output at the second echo ties each report to its own line; a search of the
    // whole output could find the text in the wrong one.
    const auto second = out.find("  2 dr,idoff,list");
    // Without this stop, substr would throw when the echo is missing.
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.substr(0, second).find("Retries Enabled\n"), std::string::npos);
    EXPECT_NE(out.substr(0, second).find("Logging C/H/S at first of sector is  ON\n"), std::string::npos);
    EXPECT_NE(out.substr(second).find("Retries Disabled\n"), std::string::npos);
    EXPECT_NE(out.substr(second).find("Logging C/H/S at first of sector is  OFF\n"), std::string::npos);
}

// A bare bt takes its list from the typed input even while a command file is running. The empty
// line ends the list, btlist then comes from the file, and the cyl left in the input is the first
// typed command, so its echo counts from 1 again.
TEST(VexBadTracks, TypedListEndsAtAnEmptyLineAndTheNextLineIsACommand) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "bt\nbtlist\n"}}, "1,2\n3,4\n\ncyl\n");
    EXPECT_EQ(result.output, file_run(echoed(1, "bt",
                                             "Enter Bad Tracks in the following manner\n"
                                             " cylinder separated from head by a comma\n"
                                             " ie:\t100,1  ( numbers in decimal )\n") +
                                      echoed(2, "btlist", "Bad Tracks\n\n  C:001  H:2\n  C:003  H:4\n")) +
                                 echoed(1, "cyl", "Cylinders/Drive: 969\n"));
}

// "Status:" or "Read Data Byte:" and two hexadecimal digits (a blank for
// a leading zero).
bool shows_hex_byte(const std::string& out, std::string::size_type at) {
    // Both characters must lie inside the text before they are indexed.
    if (at + 2 > out.size()) return false;
    for (int i = 0; i < 2; ++i) {
        const char c = out[at + i];
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // A blank may only replace the leading digit: 5 is shown as " 5" and 0 as " 0", while two
    // blanks are no number.
    return out[at + 1] != ' ';
}

// The value itself is not fixed here, only its form and the text around it.
TEST(VexRegisters, StatusRegisterOfAnIdleDrive) {
    VexRun r;
    const std::string out = r.run({{"a.cmd", "sr\n"}}).output;
    // The status value, the names of its bits and a line end; an idle drive
    // has no error, so nothing about the error register.
    const std::string head = "  1 sr\n\nStatus:";
    const auto at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(shows_hex_byte(out, at + head.size())) << out;
    // Steps over the two digits just checked, so that rest begins with the two blanks before the
    // bit names.
    const std::string rest = out.substr(at + head.size() + 2);
    ASSERT_TRUE(rest.starts_with("  ")) << out;
    const auto line_end = rest.find('\n');
    // The bit names may hold only small letters, blanks and hyphens. The length leaves out the two
    // blanks and stops before the line end.
    for (char c : rest.substr(2, line_end - 2)) { EXPECT_TRUE(c == ' ' || c == '-' || (c >= 'a' && c <= 'z')) << out; }
    // Two empty lines and the next prompt must follow at once, which leaves no room for a report
    // on the error register.
    EXPECT_TRUE(rest.substr(line_end).starts_with("\n\n\n* ")) << out;
    EXPECT_EQ(out.find("Error Register"), std::string::npos);
}

// Any byte is accepted, as the test is about how it is shown and not what the port holds.
TEST(VexRegisters, InputByteShowsOneByte) {
    VexRun r;
    const std::string out = r.run({{"a.cmd", "ib\n"}}).output;
    const std::string head = "  1 ib\n\nRead Data Byte:";
    const auto at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(shows_hex_byte(out, at + head.size())) << out;
    // The line must end right after two digits; a wider number would push a digit into these four
    // characters.
    EXPECT_EQ(out.substr(at + head.size() + 2, 4), "\n\n\n*");
}

}  // namespace
