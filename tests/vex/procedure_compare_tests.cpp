// SPDX-License-Identifier: MIT
// The write/read compare test (rt) and the timed reads of the read-all scan
// on small simulated drives: a clean drive, a data bus that flips a bit on
// its way to the host, and intermittent ID fields that only the controller's
// own retries get past.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using test_support::sim_tool;
using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

// Three cylinders, two heads, four sectors a track.
const std::vector<std::string> SMALL_DRIVE = {"--cylinders", "3", "--heads", "2", "--sectors", "4", "--no-defects"};
const char* const GEOMETRY = "cyl:3\nheads:2\nsectors:4\n";

struct Summary {
    int errors = -1;
    int retries = -1;
};

// The last run summary's "Errors and Retries" line.
Summary last_summary(const std::string& output) {
    static const std::regex line(R"((\d+)\s+Errors and\s+(\d+) Retries)");
    Summary summary;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        summary.errors = std::stoi((*it)[1]);
        summary.retries = std::stoi((*it)[2]);
    }
    return summary;
}

// The count of an error kind in the last run summary, 0 when it is not listed.
int kind_count(const std::string& output, const std::string& name) {
    const std::regex line("\n *(\\d+) -  " + name + "\n");
    int count = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        count = std::stoi((*it)[1]);
    return count;
}

// What one command line printed: the text between its echo and the next
// prompt.
std::string printed_by(const std::string& output, const std::string& line) {
    const std::string echo = line + "\n\n";
    const auto begin = output.find(echo);
    if (begin == std::string::npos) return "(line not run: " + line + ")";
    const auto from = begin + echo.size();
    return output.substr(from, output.find("\n\n* ", from) - from);
}

TEST(WriteReadTest, CleanDriveWritesEverySectorOnceAndReadsItBackTwice) {
    VexRun r(SMALL_DRIVE);
    const auto result = r.run({{"a.cmd", std::string(GEOMETRY) + "pat:5\nrt\nes\nrt\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        result.output,
        file_run(echoed(1, "cyl:3") + echoed(2, "heads:2") + echoed(3, "sectors:4") +
                 echoed(4, "pat:5", "Pattern  5 is in Write Buffer\n") + echoed(5, "rt", std::string(24, '.') + "\n") +
                 echoed(6, "es", "\n0   Errors and   0 Retries\nAfter Reading  48 Sectors and Writing  24 Sectors\n") +
                 // The first test left the position past the last cylinder.
                 echoed(7, "rt", "\n")));

    const std::string info = sim_tool(r.machine(), {"info", "--json"});
    EXPECT_NE(info.find("\"0x30\": 24"), std::string::npos) << info;
    EXPECT_NE(info.find("\"0x20\": 48"), std::string::npos) << info;
    const std::string last_sector = sim_tool(r.machine(), {"sector", "2", "1", "4", "--json"});
    std::string pattern;
    for (int i = 0; i < 256; ++i) pattern += "a5a5";
    EXPECT_NE(last_sector.find("\"data\": \"" + pattern + "\""), std::string::npos) << last_sector;
}

struct LogCase {
    const char* name;
    const char* log_command;  // before rt; empty: no log
};

class WriteReadCompareError : public ::testing::TestWithParam<LogCase> {};

// Bit 0 of every data word flips on the way from the drive to the host: the
// sector reads back clean as far as the drive's ECC can tell, and only the
// compare finds it.
TEST_P(WriteReadCompareError, DataBusBitFlipIsReportedWithRegistersAndBothBuffers) {
    VexRun r(SMALL_DRIVE);
    const std::string toml_path = r.machine() + "/machine.toml";
    std::string toml = test_support::read_file(toml_path);
    const std::string healthy = "data_bus_flip_bit = -1";
    ASSERT_NE(toml.find(healthy), std::string::npos);
    toml.replace(toml.find(healthy), healthy.size(), "data_bus_flip_bit = 0");
    test_support::write_file(toml_path, toml);

    const std::string log_command = GetParam().log_command;
    const auto result = r.run({{"a.cmd", "cyl:3\nheads:1\nsectors:1\nc:2\n" + log_command + "rt\nes\n"}});
    EXPECT_EQ(result.exit_status, 0);

    const std::string zeros = "0000   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n";
    const std::string flipped = "0000   01 00 01 00 01 00 01 00    01 00 01 00 01 00 01 00  '................'\n";
    const std::string last_line = "01f0   01 00 01 00 01 00 01 00    01 00 01 00 01 00 01 00  '................'\n";
    const std::string rt = printed_by(result.output, "rt");
    EXPECT_EQ(rt.rfind("\nData Compare Error\nLast Command: 20\n\n6730 registers\n\nport 01h:  0 (err reg)\n", 0), 0u)
        << rt;
    EXPECT_NE(rt.find("port 07h: 50 (status) ready seek-complete\n"), std::string::npos) << rt;
    EXPECT_NE(rt.find("\n\nData Pattern Written\n" + zeros), std::string::npos) << rt;
    EXPECT_NE(rt.find("\nData Pattern Read\n" + flipped), std::string::npos) << rt;
    // The sector's mark follows the report: its commands did not fail.
    EXPECT_EQ(rt.substr(rt.size() - last_line.size() - 2), last_line + ".\n") << rt;

    // A mismatch is a kind of its own, not a controller error.
    const std::string es = printed_by(result.output, "es");
    EXPECT_EQ(es,
              "\n0   Errors and   0 Retries\nThe Following Controller ERRORS Were Encountered\n\n"
              "  1 -  Data Compare Errors \nAfter Reading   2 Sectors and Writing   1 Sectors\n");

    if (log_command.empty()) return;
    const std::string log = r.file("run.log");
    EXPECT_NE(log.find("\nData Compare Error\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Last Command: 20\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Port 01h:  0 (err reg)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("6740 registers"), std::string::npos) << log;
    EXPECT_NE(log.find("Data Pattern Written\n" + zeros), std::string::npos) << log;
    EXPECT_NE(log.find("\nData Pattern Read\n" + flipped), std::string::npos) << log;
    EXPECT_NE(log.find(last_line + "  7 es\n"), std::string::npos) << "the mark is console only\n" << log;
    EXPECT_NE(log.find("  1 -  Data Compare Errors \n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Logs, WriteReadCompareError,
                         ::testing::Values(LogCase{"Console", ""}, LogCase{"Log", "logerr:run.log\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the error stop on, a mismatch waits for the operator's Enter; at the
// end of input no key can come, and the test goes on instead of hanging.
TEST(WriteReadTest, CompareErrorStopEndsAtTheEndOfInput) {
    VexRun r(SMALL_DRIVE);
    const std::string toml_path = r.machine() + "/machine.toml";
    std::string toml = test_support::read_file(toml_path);
    toml.replace(toml.find("data_bus_flip_bit = -1"), 22, "data_bus_flip_bit = 3");
    test_support::write_file(toml_path, toml);

    const auto result = r.run({{"a.cmd", "cyl:3\nheads:1\nsectors:2\nc:2\nstop\nrt\nes\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(kind_count(result.output, "Data Compare Errors "), 2) << result.output;
}

struct RetryCase {
    const char* name;
    const char* commands;   // after the geometry, from cylinder 2
    const char* scan;       // the line of the scan among them
    bool retries_expected;  // marks and retries, no errors from the defects
    bool id_field_kind;     // the retries also count as Retries-on-ID-Fields
};

class TimedRetries : public ::testing::TestWithParam<RetryCase> {};

// Every ID field of both tracks of cylinder 2 is missed now and then. With
// the controller's retries on, a missed ID costs a revolution and shows as
// a command far slower than the retry timer; with them off it is an error.
TEST_P(TimedRetries, IntermittentIdFieldsShowAsRetriesOrAsErrors) {
    VexRun r(SMALL_DRIVE);
    for (const char* head : {"0", "1"}) {
        for (const char* slot : {"0", "1", "2", "3"}) {
            sim_tool(r.machine(), {"defects", "add", "--cylinder", "2", "--head", head, "--slot", slot, "--field", "id",
                                   "--bits", "8", "--probability", "0.5"});
        }
    }
    const RetryCase& c = GetParam();
    const auto result = r.run({{"a.cmd", std::string(GEOMETRY) + "c:2\n" + c.commands + "es\n"}});
    EXPECT_EQ(result.exit_status, 0);
    const Summary summary = last_summary(result.output);
    const int id_retries = kind_count(result.output, "Retries-on-ID-Fields ");
    const std::string scan = printed_by(result.output, c.scan);
    if (c.retries_expected) {
        EXPECT_GT(summary.retries, 0) << result.output;
        EXPECT_EQ(static_cast<int>(std::count(scan.begin(), scan.end(), '!')), summary.retries) << result.output;
        EXPECT_EQ(id_retries, c.id_field_kind ? summary.retries : 0) << result.output;
    } else {
        EXPECT_EQ(summary.retries, 0) << result.output;
        EXPECT_GT(summary.errors, 0) << result.output;
        EXPECT_GT(kind_count(result.output, "ID-Not-Found "), 0) << result.output;
        EXPECT_EQ(scan.find('!'), std::string::npos) << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimedRetries,
                         ::testing::Values(RetryCase{"CompareTestWithRetries", "er\nrt\n", "rt", true, true},
                                           RetryCase{"ReadAllWithRetries", "er\nra\n", "ra", true, false},
                                           RetryCase{"CompareTestWithoutRetries", "dr\nrt\n", "rt", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
