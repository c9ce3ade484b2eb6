// SPDX-License-Identifier: MIT
// cmosedit through its standard input: the display, the refused and the
// accepted answers, the checksum it rewrites, and the CMOS afterwards.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using Cmos = std::array<int, 128>;

const std::string HEADER = "\nAT CMOS MEMORY MODIFICATION PROGRAM - ALL VALUES IN HEX\n\n";
const std::string ADDRESS_PROMPT = "\n\nEnter the CMOS address to change (90 - AD or 'n' for no change):  ";
const std::string DATA_PROMPT = "\nEnter the new data byte:  ";
const std::string NO_CHANGES = "\nNo changes were made.\n\n";

constexpr int CHECKSUM_HIGH = 0x2E;
constexpr int CHECKSUM_LOW = 0x2F;

int checksum_of(const Cmos& cmos) {
    int sum = 0;
    for (int reg = 0x10; reg <= 0x2D; ++reg) sum += cmos[reg];
    return sum;
}

// What the display shows for these register values.
std::string display_of(const Cmos& cmos) {
    static const char* const labels[] = {
        "90   Diskette drive types: ", "91   Reserved byte: ",        "92   Fixed disk type: ",
        "93   Reserved byte: ",        "94   Equipment byte: ",       "95   Low base memory: ",
        "96   High base memory: ",     "97   Low expansion memory: ", "98   High expansion memory: ",
        "99   Disk C extended byte: ", "9A   Disk D extended byte: ",
    };
    auto hex = [](int value) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
        return std::string(text);
    };
    std::string text = "Add  Byte Description\n\n";
    for (int reg = 0x10; reg <= 0x1A; ++reg) text += labels[reg - 0x10] + hex(cmos[reg]) + "\n";
    text += "     Diagnostic Status Byte: " + hex(cmos[0x0E]) + "\n";
    text += "     Shutdown Status Byte: " + hex(cmos[0x0F]) + "\n";
    text += "     CMOS Checksum: " + hex(checksum_of(cmos)) + "\n";
    return text;
}

// The registers past the clock's time and status registers, which move
// with the host clock.
void expect_same_configuration(const Cmos& actual, const Cmos& expected) {
    for (int reg = 0x0E; reg < 128; ++reg) EXPECT_EQ(actual[reg], expected[reg]) << "register " << reg;
}

class CmoseditRun : public ::testing::Test {
protected:
    void SetUp() override { test_support::make_machine(machine(), {"--cylinders", "4", "--no-defects"}); }

    std::string machine() const { return dir_.file("machine"); }

    test_support::ProgramResult run(const std::string& input) const {
        test_support::RunOptions options;
        options.input = input;
        options.machine = machine();
        test_support::ProgramResult result = test_support::run_program("cmosedit", options);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return result;
    }

    Cmos cmos() const {
        const nlohmann::json bytes =
            nlohmann::json::parse(test_support::sim_tool(machine(), {"--json", "cmos"}))["bytes"];
        Cmos values{};
        EXPECT_EQ(bytes.size(), values.size());
        for (std::size_t i = 0; i < values.size() && i < bytes.size(); ++i) values[i] = bytes[i].get<int>();
        return values;
    }

    // The output of a run that changes nothing, with the display of `before`.
    static std::string refused_at_address(const Cmos& before) {
        return HEADER + display_of(before) + ADDRESS_PROMPT + NO_CHANGES;
    }

private:
    test_support::TempDir dir_;
};

TEST_F(CmoseditRun, AddressOutsideTheChangeableRangeChangesNothing) {
    // "n", the neighbours of 90-AD, and numbers whose low bits alone would
    // fall into the range.
    const std::vector<std::string> answers = {
        "n\n", "N\n", "8F\n", "8f\n", "AE\n", "ae\n", "0\n", "-90\n", "10090\n", "100000090\n", "zz\n", "\n", "",
    };
    for (const std::string& answer : answers) {
        const Cmos before = cmos();
        EXPECT_EQ(run(answer).output, refused_at_address(before)) << "answer " << ::testing::PrintToString(answer);
        expect_same_configuration(cmos(), before);
    }
}

TEST_F(CmoseditRun, EveryDisplayRewritesTheChecksum) {
    // A checksum left wrong in the CMOS file is put right by the first
    // display, even when nothing is changed.
    Cmos before = cmos();
    const std::string cmos_file = machine() + "/cmos.bin";
    std::string bytes = test_support::read_file(cmos_file);
    ASSERT_EQ(bytes.size(), 128u);
    bytes[CHECKSUM_HIGH] = static_cast<char>(0x55);
    bytes[CHECKSUM_LOW] = static_cast<char>(0xAA);
    test_support::write_file(cmos_file, bytes);

    EXPECT_EQ(run("n\n").output, refused_at_address(before));
    const Cmos after = cmos();
    EXPECT_EQ(after[CHECKSUM_HIGH] * 256 + after[CHECKSUM_LOW], checksum_of(before));
    expect_same_configuration(after, before);
}

struct ChangeCase {
    std::string input;
    int reg;
    int value;
};

class CmoseditChange : public CmoseditRun, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CmoseditChange, StoresTheByteAndShowsTheNewChecksum) {
    const ChangeCase& c = GetParam();
    const Cmos before = cmos();
    Cmos expected = before;
    expected[c.reg] = c.value;
    const int sum = checksum_of(expected);
    expected[CHECKSUM_HIGH] = sum / 256;
    expected[CHECKSUM_LOW] = sum % 256;

    EXPECT_EQ(run(c.input).output,
              HEADER + display_of(before) + ADDRESS_PROMPT + DATA_PROMPT + "\n\n" + display_of(expected));
    expect_same_configuration(cmos(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CmoseditChange,
                         ::testing::Values(
                             // Both ends of the changeable range.
                             ChangeCase{"90\n12\n", 0x10, 0x12}, ChangeCase{"AD\n34\n", 0x2D, 0x34},
                             // The fixed disk type, shown on the second display.
                             ChangeCase{"92\n2f\n", 0x12, 0x2F},
                             // A byte past the labelled lines still counts in the checksum.
                             ChangeCase{"a0\n77\n", 0x20, 0x77},
                             // Only the low eight bits of the entry reach the CMOS.
                             ChangeCase{"92\n1ff\n", 0x12, 0xFF}, ChangeCase{"92\n-1\n", 0x12, 0xFF},
                             // The forms that a "%x" conversion reads.
                             ChangeCase{" 0x92  0X2F\n", 0x12, 0x2F}, ChangeCase{"+92\n2fzz\n", 0x12, 0x2F},
                             ChangeCase{"\n\n  9a\n\n\n 7\n", 0x1A, 0x07}));

TEST_F(CmoseditRun, DataEntryThatIsNotANumberChangesNothing) {
    for (const char* data : {"zz\n", "-\n", "\n", ""}) {
        const Cmos before = cmos();
        EXPECT_EQ(run("92\n" + std::string(data)).output,
                  HEADER + display_of(before) + ADDRESS_PROMPT + DATA_PROMPT + NO_CHANGES)
            << "data " << ::testing::PrintToString(data);
        expect_same_configuration(cmos(), before);
    }
}

TEST_F(CmoseditRun, AllCheckedBytesAtFFGiveChecksum1DE2) {
    char answer[16];
    for (int address = 0x90; address <= 0xAD; ++address) {
        std::snprintf(answer, sizeof answer, "%x\nff\n", static_cast<unsigned>(address));
        run(answer);
    }
    const std::string output = run("n\n").output;
    EXPECT_NE(output.find("92   Fixed disk type: ff\n"), std::string::npos);
    EXPECT_NE(output.find("     CMOS Checksum: 1de2\n"), std::string::npos) << output;
    const Cmos after = cmos();
    EXPECT_EQ(after[CHECKSUM_HIGH], 0x1D);
    EXPECT_EQ(after[CHECKSUM_LOW], 0xE2);
}

}  // namespace
