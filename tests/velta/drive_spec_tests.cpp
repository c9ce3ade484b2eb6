// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velta/velta.h"

namespace velta {
namespace {

// Calls the program's parameter functions directly, with no drive or screen: reading the command
// line, converting the values to the form the passes work with, checking their limits and building
// the controller's register image. Some functions take the values as arguments, while
// data_sectors() and make_task_file() read the globals drive_spec and transfer. Tests of those two
// set the globals first, so that no value left by an earlier test decides the result.
struct CommandLineCase {
    const char* name;
    std::vector<const char*> args;
    DriveSpec expected;
};

// Takes plain ints so the tables stay readable. The lambda does the cast, because brace
// initialisation rejects narrowing an int variable to 16 bits.
DriveSpec spec_of(int drive, int cylinders, int heads, int sectors, int interleave, int precomp, int skew,
                  int alt_sector) {
    auto v = [](int x) { return static_cast<std::int16_t>(x); };
    return DriveSpec{v(drive), v(cylinders), v(heads), v(sectors), v(interleave), v(precomp), v(skew), v(alt_sector)};
}

// Compares field by field, so a failure names the field, and the remaining ones are still checked.
void expect_same(const DriveSpec& got, const DriveSpec& want) {
    EXPECT_EQ(got.drive, want.drive);
    EXPECT_EQ(got.cylinders, want.cylinders);
    EXPECT_EQ(got.heads, want.heads);
    EXPECT_EQ(got.sectors, want.sectors);
    EXPECT_EQ(got.interleave, want.interleave);
    EXPECT_EQ(got.precomp, want.precomp);
    EXPECT_EQ(got.skew, want.skew);
    EXPECT_EQ(got.alt_sector, want.alt_sector);
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, FillsTheFieldsInOrder) {
    const CommandLineCase& c = GetParam();
    // Entry 0 is the program name, so the first real argument fills the drive field.
    std::vector<const char*> argv{"velta"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    DriveSpec spec;
    // An empty string means the command line was accepted.
    EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data(), spec), "");
    expect_same(spec, c.expected);
}

// Text without a leading number keeps the default but still uses up its position: in "x", "700"
// the 700 goes to cylinders. Reading stops at the first character that is not part of the number,
// so "12abc" gives 12. Sectors of -3 pass here, since this step checks only the -9999 to 9999
// range.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{"None", {}, spec_of(0, 615, 4, 17, 3, 306, 0, 0)},
        CommandLineCase{"FirstFour", {"1", "820", "6", "26"}, spec_of(1, 820, 6, 26, 3, 306, 0, 0)},
        CommandLineCase{"NotANumberKeepsTheDefault", {"x", "700", "", "-"}, spec_of(0, 700, 4, 17, 3, 306, 0, 0)},
        CommandLineCase{"ReadAsPercentD", {" 1", "+9", "12abc", "-3"}, spec_of(1, 9, 12, -3, 3, 306, 0, 0)},
        CommandLineCase{
            "AllEightAndMoreIgnored", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, spec_of(1, 2, 3, 4, 5, 6, 7, 8)},
        CommandLineCase{"FourDigitsFit", {"0", "9999", "-9999"}, spec_of(0, 9999, -9999, 17, 3, 306, 0, 0)}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    std::vector<const char*> args;
    std::string refusal;
};

// A number the four-digit field cannot hold (it would show other digits,
// or wrap in the 16-bit field) is refused by name.
TEST(CommandLine, RefusesNumbersThatDoNotFitTheirField) {
    // 10000 would fit in 16 bits but has five digits; 32768 is the first value past the 16-bit
    // range; 70000 would wrap to 4464 and look valid. The argument number in the message counts
    // from 1 after the program name.
    const RefusedCase cases[] = {
        {{"0", "32768"}, "argument 2 (cylinders) \"32768\" does not fit its field: a number from -9999 to 9999"},
        {{"0", "70000"}, "argument 2 (cylinders) \"70000\" does not fit its field: a number from -9999 to 9999"},
        {{"0", "10000"}, "argument 2 (cylinders) \"10000\" does not fit its field: a number from -9999 to 9999"},
        {{"0", "4", "2", "17", "3", "-10000"},
         "argument 6 (precomp) \"-10000\" does not fit its field: a number from -9999 to 9999"},
        {{"0", "4", "2", "17", "3", "306", "1", "99999999999999"},
         "argument 8 (alt sector) \"99999999999999\" does not fit its field: a number from -9999 to 9999"},
    };
    for (const RefusedCase& c : cases) {
        std::vector<const char*> argv = {"velta"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        DriveSpec spec;
        EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data(), spec), c.refusal);
    }
}

TEST(WorkingForm, KeepsHighestNumbersAndThePrecompensationRegister) {
    DriveSpec spec = spec_of(0, 615, 16, 17, 3, 306, 0, 0);
    convert_to_working_form(spec);
    // Cylinders and heads change from counts to highest numbers, as both are numbered from 0: 615
    // becomes 614 and 16 becomes 15.
    EXPECT_EQ(spec.cylinders, 614);
    EXPECT_EQ(spec.heads, 15);
    // The register counts in units of four cylinders: 306 / 4 = 76.5 goes to 77. Zero stays zero,
    // as the second spec shows.
    EXPECT_EQ(spec.precomp, 77);
    DriveSpec none = spec_of(0, 1, 1, 17, 3, 0, 0, 0);
    convert_to_working_form(none);
    EXPECT_EQ(none.precomp, 0);
}

TEST(DataSectors, TheSpareSlotCarriesNoData) {
    drive_spec = DriveSpec{};
    EXPECT_EQ(data_sectors(), 17);
    // Any nonzero value means one spare, not that many: 17 - 1 = 16.
    drive_spec.alt_sector = 5;
    EXPECT_EQ(data_sectors(), 16);
}

// Values are taken from both sides of each limit, so a bound moved by one fails here.
TEST(UsableValues, RefuseWhatThePassesCannotWorkWith) {
    EXPECT_TRUE(drive_usable(1));
    EXPECT_FALSE(drive_usable(2));
    EXPECT_FALSE(heads_usable(0));
    EXPECT_TRUE(heads_usable(16));
    EXPECT_FALSE(heads_usable(17));
    EXPECT_FALSE(cylinders_usable(0));
    EXPECT_FALSE(cylinders_usable(-1));
    EXPECT_TRUE(cylinders_usable(1));
    EXPECT_FALSE(sectors_usable(0));
    EXPECT_TRUE(sectors_usable(1));
    EXPECT_TRUE(sectors_usable(256));
    EXPECT_FALSE(sectors_usable(257));
    EXPECT_FALSE(data_sectors_usable(1, 1)) << "the spare would leave no data sector";
    EXPECT_TRUE(data_sectors_usable(2, 1));
    EXPECT_FALSE(data_sectors_usable(256, 0)) << "sector 256 has no one-byte number";
    // With the spare taken out, 255 data sectors remain and the highest number, 255, fits in a
    // byte.
    EXPECT_TRUE(data_sectors_usable(256, 1));
    // Zero is allowed here, unlike for heads, cylinders and sectors.
    EXPECT_FALSE(count_usable(-1));
    EXPECT_TRUE(count_usable(0));
}

struct TaskFileCase {
    const char* name;
    int drive, cylinder, head, count, number, precomp;
    TaskFile expected;
};

class TaskFileTest : public testing::TestWithParam<TaskFileCase> {};

TEST_P(TaskFileTest, BuildsTheRegisterImage) {
    const TaskFileCase& c = GetParam();
    drive_spec = DriveSpec{};
    drive_spec.drive = static_cast<std::int16_t>(c.drive);
    drive_spec.precomp = static_cast<std::int16_t>(c.precomp);
    // TransferState takes the sector number before the count, the reverse of the order in
    // TaskFileCase.
    transfer = TransferState{static_cast<std::int16_t>(c.cylinder), static_cast<std::int16_t>(c.head),
                             static_cast<std::int16_t>(c.number), static_cast<std::int16_t>(c.count)};
    const TaskFile t = make_task_file();
    EXPECT_EQ(t.precomp, c.expected.precomp);
    EXPECT_EQ(t.sector_count, c.expected.sector_count);
    EXPECT_EQ(t.sector_number, c.expected.sector_number);
    EXPECT_EQ(t.cylinder_low, c.expected.cylinder_low);
    EXPECT_EQ(t.cylinder_high, c.expected.cylinder_high);
    EXPECT_EQ(t.sdh, c.expected.sdh);
}

// Cylinder 820 is 0x334, split into low byte 0x34 and high byte 3. SDH is 0xA0 plus 0x10 for drive
// 1 plus the head: drive 1, head 5 gives 0xB5. In the last case drive 3 is cut to 1 and head 17 to
// 1, which gives 0xB1.
INSTANTIATE_TEST_SUITE_P(
    Images, TaskFileTest,
    testing::Values(TaskFileCase{"Drive0", 0, 0, 0, 17, 1, 77, {77, 17, 1, 0, 0, 0xA0}},
                    TaskFileCase{"Drive1HighCylinder", 1, 820, 5, 16, 1, 77, {77, 16, 1, 0x34, 3, 0xB5}},
                    TaskFileCase{"HeadFifteen", 0, 255, 15, 1, 0, 0, {0, 1, 0, 255, 0, 0xAF}},
                    // Only bit 0 of the drive and four bits of the head reach SDH.
                    TaskFileCase{"OutOfRangeBitsDropped", 3, 256, 17, 1, 1, 0, {0, 1, 1, 0, 1, 0xB1}}),
    [](const testing::TestParamInfo<TaskFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
