// SPDX-License-Identifier: MIT
// velta's command line, cmosedit's answers, the ESDI utilities' keys and
// the simulator tool's arguments, each fed what no one should type: the
// program ends by its own path (never a signal), says what it refused, and
// the drive and CMOS are as they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

// One bad run and what must come of it. The four suites below fill these in by program, and the
// single test body turns each into a process run and its checks. The name becomes part of the
// test's name, so it must hold only letters and digits and be unique within its suite; the same
// name may return in another suite.
struct BadRun {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    int expected_status;        // -1: a refusal, any status but 0
    std::string expected_text;  // in the output or on standard error; empty: none asked
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class ProgramBadInput : public ::testing::TestWithParam<BadRun> {};

// Takes copies of the machine's three files, runs the program once on a fresh machine, then judges
// the exit status, the messages and the files in turn. The checks are EXPECTs, so a wrong status
// does not hide a changed drive.
TEST_P(ProgramBadInput, EndsCleanlyAndChangesNothing) {
    const BadRun& c = GetParam();
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--no-defects"});
    // This run comes before the files are read, so anything the tool writes on opening the machine
    // belongs to the baseline and is not blamed on the program under test.
    test_support::sim_tool(machine, {"info"});
    const std::string media = test_support::read_file(machine + "/media.img");
    const std::string cmos = test_support::read_file(machine + "/cmos.bin");
    const std::string config = test_support::read_file(machine + "/machine.toml");

    test_support::RunOptions options;
    options.input = c.input;
    // The simulator tool gets the machine as an option, which has to stand before the subcommand;
    // the other programs get it through the run options, leaving their argument list exactly as
    // the case gives it.
    if (c.program == "cv4900-sim") {
        options.args = {"--machine", machine};
        options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    } else {
        options.args = c.args;
        options.machine = machine;
    }
    options.work_dir = dir.path();
    const ProgramResult r = test_support::run_program(c.program, options);

    // A case with -1 accepts any refusal, and a crash is also non-zero, so the bound of 128 below
    // is what tells the two apart: by the usual 128 + n, signal 11 would give 139.
    if (c.expected_status >= 0) {
        EXPECT_EQ(r.exit_status, c.expected_status) << r.errors;
    } else {
        EXPECT_NE(r.exit_status, 0);
    }
    EXPECT_LT(r.exit_status, 128) << "ended by a signal: " << r.errors;
    // A sanitizer may report and let the program go on to its expected status, so its report is
    // looked for by name.
    EXPECT_EQ(r.errors.find("Sanitizer"), std::string::npos) << r.errors;
    if (!c.expected_text.empty()) {
        EXPECT_NE((r.output + r.errors).find(c.expected_text), std::string::npos)
            << r.output.substr(0, 3000) << r.errors;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two whole disk images.
    EXPECT_TRUE(test_support::read_file(machine + "/media.img") == media) << "the drive changed";
    EXPECT_EQ(test_support::read_file(machine + "/cmos.bin"), cmos);
    EXPECT_EQ(test_support::read_file(machine + "/machine.toml"), config);
}

// Enter through the dialog, then the marker to Quit and Enter: nothing is
// ever formatted.
const std::string VELTA_KEYS = std::string(9, '\r') + "q\r";

// Numbers that would wrap into plausible ones must be refused by position and text: 65536 cut to
// 16 bits is 0, and 4294967297 cut to 32 bits is 1. Where "\a" is expected, the program must sound
// the bell, yet still end with status 0 through the quit keys.
INSTANTIATE_TEST_SUITE_P(
    Velta, ProgramBadInput,
    ::testing::Values(
        BadRun{"NotANumber", "velta", {"abc", "-", "+", ""}, VELTA_KEYS, 0, ""},
        BadRun{"Negative", "velta", {"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}, VELTA_KEYS, 0, "\a"},
        BadRun{"PastEveryWidth",
               "velta",
               {"99999999999999", "4294967297", "65536", "65536", "65536"},
               VELTA_KEYS,
               1,
               "velta: argument 1 (drive) \"99999999999999\" does not fit its field"},
        BadRun{"PastTheFourDigits",
               "velta",
               {"0", "32768"},
               VELTA_KEYS,
               1,
               "velta: argument 2 (cylinders) \"32768\" does not fit its field: a number from -9999 to 9999"},
        BadRun{"Zeros", "velta", {"0", "0", "0", "0", "0", "0", "0", "0"}, VELTA_KEYS, 0, "\a"},
        BadRun{"TooManySectors", "velta", {"0", "4", "9", "300"}, VELTA_KEYS, 0, "\a"},
        BadRun{"MoreThanEightArguments",
               "velta",
               {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
               VELTA_KEYS,
               0,
               ""},
        BadRun{"ControlKeys",
               "velta",
               {"0", "4", "9", "17"},
               std::string("\x1b[Z\x1b\x1b[99~\x00\x7f\x08\x03", 12),
               0,
               ""},
        BadRun{"NoKeysAtAll", "velta", {}, "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input is an address line and a value line. The Nuls case passes its length, 6, because a
// string built from the bare literal would stop at the first NUL and repeat NoAnswer. In AltChords
// the literal is split after "\x1b", since the digits that follow would otherwise be read as part
// of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cmosedit, ProgramBadInput,
    ::testing::Values(
        BadRun{"NotHex", "cmosedit", {}, "zz\nzz\n", 0, "No changes were made."},
        BadRun{"PastEveryWidth", "cmosedit", {}, "ffffffffffffffff\nffffffffff\n", 0, "No changes were made."},
        BadRun{"OutsideTheEditableBytes", "cmosedit", {}, "2e\n1\n", 0, "No changes were made."},
        BadRun{"BelowTheEditableBytes", "cmosedit", {}, "0f\n1\n", 0, "No changes were made."},
        BadRun{"Nuls", "cmosedit", {}, std::string("\0\0\0\n\0\n", 6), 0, "No changes were made."},
        BadRun{"NoAnswer", "cmosedit", {}, "", 0, "No changes were made."},
        // A terminal's Alt chords (ESC and the key): cmosedit reads
        // characters, and ESC begins no hexadecimal answer.
        BadRun{"AltChords",
               "cmosedit",
               {},
               "\x1b"
               "90\n\x1b"
               "1\n",
               0,
               "No changes were made."}),
    [](const auto& info) { return std::string(info.param.name); });

// The length of 10 covers nine typed bytes and the literal's closing NUL, so the input both begins
// and ends with a NUL. No text is asked for; status 0 and unchanged files are the whole demand.
INSTANTIATE_TEST_SUITE_P(
    EsdiUtilities, ProgramBadInput,
    ::testing::Values(BadRun{"ConfigControlKeys", "esdicfg", {}, std::string("\x00\x1b[A\x7f\x09zz\r", 10), 0, ""},
                      BadRun{
                          "ExtraCommandsControlKeys", "esdixcmd", {}, std::string("\x00\x1b[A\x7f\x09zz\r", 10), 0, ""},
                      BadRun{"TesterControlKeys", "esditest", {}, std::string("\x00\x1b[A\x7f\x09zz\r", 10), 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Status 2 is for arguments refused as such, status 1 for well-formed ones that miss the drive or
// track: sector 37 gives 1, while 300, which no byte holds, gives 2. The init cases use --force on
// an existing machine, so the file checks show that the refusal comes before anything is
// rewritten.
INSTANTIATE_TEST_SUITE_P(
    SimulatorTool, ProgramBadInput,
    ::testing::Values(
        BadRun{"InitNoCylinders", "cv4900-sim", {"init", "--force", "--cylinders", "0"}, "", 2, "--cylinders"},
        BadRun{"InitTooManyHeads", "cv4900-sim", {"init", "--force", "--heads", "17"}, "", 2, "--heads"},
        BadRun{"InitGeometryNotANumber", "cv4900-sim", {"init", "--force", "--cylinders", "abc"}, "", 2, "abc"},
        BadRun{"TrackNegative", "cv4900-sim", {"track", "-1", "0"}, "", -1, "cylinder"},
        BadRun{"TrackOffTheDrive", "cv4900-sim", {"track", "99999", "0"}, "", 1, "outside the drive"},
        BadRun{"HeadOffTheDrive", "cv4900-sim", {"track", "0", "99"}, "", 1, "outside the drive"},
        BadRun{"SectorNotOnTheTrack", "cv4900-sim", {"sector", "0", "0", "37"}, "", 1, "no sector 37"},
        BadRun{"SectorPastAByte", "cv4900-sim", {"sector", "0", "0", "300"}, "", 2, "sector"},
        BadRun{"DefectOffTheTrack",
               "cv4900-sim",
               {"defects", "add", "--cylinder", "0", "--head", "0", "--byte", "999999", "--bits", "1"},
               "",
               1,
               "outside the track"},
        BadRun{"DefectTooLong",
               "cv4900-sim",
               {"defects", "add", "--cylinder", "0", "--head", "0", "--byte", "1", "--bits", "99999999"},
               "",
               1,
               "out of range"},
        BadRun{"DefectOffTheDrive",
               "cv4900-sim",
               {"defects", "add", "--cylinder", "99999", "--head", "0", "--byte", "1", "--bits", "1"},
               "",
               1,
               "outside the drive"},
        BadRun{"DefectProbabilityAboveOne",
               "cv4900-sim",
               {"defects", "add", "--cylinder", "0", "--head", "0", "--byte", "1", "--bits", "3", "--probability", "2"},
               "",
               2,
               "--probability"},
        BadRun{"UnknownCommand", "cv4900-sim", {"frobnicate"}, "", 2, "unknown command 'frobnicate'"},
        BadRun{"MissingArgument", "cv4900-sim", {"track", "0"}, "", 2, "head"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
