// SPDX-License-Identifier: MIT
// The DOS console services on a real standard input, through platform-probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::RunOptions;

// Passes the operations as arguments after "console", so one process carries them out in turn on
// one standard input, and each finds what the one before it left unread.
ProgramResult run_console(const std::string& input, const std::vector<std::string>& ops) {
    RunOptions options;
    options.args = {"console"};
    options.args.insert(options.args.end(), ops.begin(), ops.end());
    options.input = input;
    return test_support::run_program("platform-probe", options);
}

// The output is the probe's own report, in which a newline that was read appears as a backslash
// and an n. That is why the expected texts hold both "\\n" and real line ends.
struct ConsoleCase {
    const char* name;
    std::string input;
    std::vector<std::string> ops;
    std::string output;
};

class ConsoleReader : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleReader, ReadsStandardInput) {
    const ConsoleCase& c = GetParam();
    const ProgramResult result = run_console(c.input, c.ops);
    EXPECT_EQ(result.output, c.output);
    // Zero is expected in every row, also where Ctrl-C or the end of the input ends the program
    // early. The probe's error text is shown when this fails.
    EXPECT_EQ(result.exit_status, 0) << result.errors;
}

// The number after "line:" counts the terminating zero, as with fgets: line:4 on "abcdefg\n" gives
// abc, def and then g with the newline. The number after "stop:" is the count of characters kept,
// so stop:5 keeps "first" and the rest of that line is dropped. Where an operation ends the
// program, those after it print nothing; a trailing "waiting" with no line in the expected output
// proves that the program really ended there.
const ConsoleCase CONSOLE_CASES[] = {
    {"KeyWaitingSeesKernelAndBufferedInputButNeverTheEnd",
     "abc\ndef\n",
     {"waiting", "line:132", "waiting", "line:132", "waiting", "waiting", "line:132"},
     "waiting=1\nline[abc\\n]\nwaiting=1\nline[def\\n]\nwaiting=0\nwaiting=0\nline-end\n"},
    {"EmptyInputHasNoKey", "", {"waiting", "line:132", "waiting"}, "waiting=0\nline-end\nwaiting=0\n"},
    {"LongLineSplitsAtSizeLessOne",
     "abcdefg\nh",
     {"line:4", "line:4", "line:4", "line:4", "line:4"},
     "line[abc]\nline[def]\nline[g\\n]\nline[h]\nline-end\n"},
    {"CrLfReadsAsLf", "ab\r\ncd\r", {"line:10", "line:10"}, "line[ab\\n]\nline[cd\\r]\n"},
    {"BufferedLineInputKeepsMaxAndDropsTheRest",
     "first line\nsecond\n",
     {"stop:5", "line:20"},
     "stop[first]\nline[second\\n]\n"},
    {"BufferedLineInputEndsAtCrLf", "abc\r\nnext\n", {"stop:131", "line:20"}, "stop[abc]\nline[next\\n]\n"},
    {"BufferedLineInputTakesALastLineWithoutNewline", "abc", {"stop:131", "waiting"}, "stop[abc]\nwaiting=0\n"},
    {"BufferedLineInputAtTheEndEndsTheProgram", "one\n", {"line:20", "stop:131", "waiting"}, "line[one\\n]\n"},
    {"BufferedLineInputHonoursCtrlC", "\x03\n", {"stop:131", "waiting"}, ""},
    {"ReadCharAndPutBack",
     "1f",
     {"char", "unread:49", "char", "char", "char"},
     "char=49\nchar=49\nchar=102\nchar=-1\n"},
    {"ACharPutBackAfterTheEndIsAKeyWaiting",
     "a",
     {"char", "char", "waiting", "unread:97", "waiting", "char", "waiting"},
     "char=97\nchar=-1\nwaiting=0\nwaiting=1\nchar=97\nwaiting=0\n"},
    {"KeysAndLinesShareOneReader",
     "x\nrest\n",
     {"key", "waiting", "line:20", "line:20"},
     "key=120\nwaiting=1\nline[\\n]\nline[rest\\n]\n"},
    {"ReadKeyAtTheEndEndsTheProgram", "a\n", {"key", "key", "key", "waiting"}, "key=97\nkey=13\n"},
    {"ReadKeyHonoursCtrlC", "\x03z", {"key", "key"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleReader, testing::ValuesIn(CONSOLE_CASES),
                         [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

// The stop:10 operation meets the end of the input and ends the program, so the second "waiting"
// must leave no line.
TEST(ConsoleReader, InputFromDevNullHasEnded) {
    RunOptions options;
    options.args = {"console", "waiting", "line:10", "stop:10", "waiting"};
    options.input_is_null = true;
    const ProgramResult result = test_support::run_program("platform-probe", options);
    EXPECT_EQ(result.output, "waiting=0\nline-end\n");
    EXPECT_EQ(result.exit_status, 0);
}

// The table above only sees status 0, so this shows that another status reaches the caller
// unchanged.
TEST(ConsoleReader, ExitStatusIsKept) {
    const ProgramResult result = run_console("", {"exit:3"});
    EXPECT_EQ(result.exit_status, 3);
}

// The refusal must come before any normal output: the message goes to standard error, standard
// output stays empty and the status is 1.
TEST(Start, UnknownHardwareIsRefusedClearly) {
    RunOptions options;
    options.args = {"start"};
    options.env = {"CV4900_HARDWARE=isa-card"};
    options.input_is_null = true;
    const ProgramResult result = test_support::run_program("platform-probe", options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, "platform-probe: CV4900_HARDWARE must be \"sim\" or \"native\", not \"isa-card\"\n");
    EXPECT_EQ(result.output, "");
}

}  // namespace
