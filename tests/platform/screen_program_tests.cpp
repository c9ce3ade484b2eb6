// SPDX-License-Identifier: MIT
// The screen and keyboard of a screen program whose standard output is not
// a terminal (the headless form), and the ways a program ends, through
// platform-probe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/piped_program.h"
#include "tests/support/run_program.h"

namespace {

using test_support::PipedProgram;
using test_support::ProgramResult;
using test_support::RunOptions;

// The mode must come before the operations. In this mode result.output holds the pages and
// result.errors the values read.
ProgramResult run_screen(const std::string& input, const std::vector<std::string>& ops) {
    RunOptions options;
    options.args = {"screen"};
    options.args.insert(options.args.end(), ops.begin(), ops.end());
    options.input = input;
    return test_support::run_program("platform-probe", options);
}

// A snapshot whose first rows are `rows` and the rest blank.
std::string snapshot(const std::vector<std::string>& rows) {
    std::string text;
    // Rows not given become empty lines, so there are 25 lines whatever the caller passes. Each
    // given row must already lack its trailing blanks, as the snapshot trims them.
    for (int row = 0; row < 25; ++row) text += (row < static_cast<int>(rows.size()) ? rows[row] : "") + "\n";
    return text + "\f\n";
}

// Counts the form feed lines that close a page, so the contents of the pages do not matter.
int count_snapshots(const std::string& output) {
    int count = 0;
    for (std::size_t at = output.find("\n\f\n"); at != std::string::npos; at = output.find("\n\f\n", at + 1)) ++count;
    return count;
}

TEST(HeadlessScreen, PageAtEveryKeyWaitAndAtExit) {
    const ProgramResult result =
        run_screen("q", {"print:Hello\\n\\x10 there", "key", "cursor:1,0", "print:second row"});
    // The first page is written when the key is waited for, before the second print, and the last
    // one at exit. "second row" is longer than the text it overwrites, so nothing of that shows
    // through.
    const std::string first = snapshot({"Hello", "\u25BA there"});
    const std::string last = snapshot({"Hello", "second row"});
    EXPECT_EQ(result.output, first + last);
    EXPECT_EQ(result.errors, "key=113\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(HeadlessScreen, BellIsWrittenWhenItRings) {
    const ProgramResult result = run_screen("", {"tty:a\\ab"});
    // The bell goes out as the byte is handled, ahead of the page, which is written at exit. It
    // takes no cell, so a and b are adjacent.
    std::string expected = "\a";
    expected += snapshot({"ab"});
    EXPECT_EQ(result.output, expected);
}

TEST(HeadlessScreen, TeletypeAndFormattedOutput) {
    // Formatted output is a text stream (newline is CR LF); the teletype
    // and the "$" strings take LF as a line feed only.
    const ProgramResult result =
        run_screen("", {"print:ab\\ncd", "cursor:3,0", "tty:ab\\ncd", "cursor:5,0", "dollar:AB\\r\\nCD$EF"});
    // The bare line feed in the tty text leaves the column at 2, which gives "  cd". The dollar
    // text carries its own CR, and it stops at the second "$"-free part's end, so EF is not shown.
    EXPECT_EQ(result.output, snapshot({"ab", "cd", "", "ab", "  cd", "AB", "CD"}));
}

TEST(HeadlessScreen, BiosFunctionsOnThePage) {
    const ProgramResult result =
        run_screen("", {"cursor:0,0", "print:keep\\nscroll away\\nscroll in", "up:1,1,0,24,79,7", "cursor:12,30",
                        "attr:0x10,7,3", "cursor:24,0", "print:bottom", "down:0,20,0,24,79,7"});
    // Scrolling rows 1 to 24 up by one drops "scroll away" and brings "scroll in" to row 1.
    // Scrolling down by 0 blanks rows 20 to 24, which removes "bottom".
    EXPECT_EQ(result.output, snapshot({"keep", "scroll in", "", "", "", "", "", "", "", "", "", "",
                                       std::string(30, ' ') + "\u25BA\u25BA\u25BA"}));
}

TEST(HeadlessScreen, KeysFromAPipeWithEscapeSequences) {
    const std::string input = "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[2~\x1b[3~\x1bOA\x1b\nx";
    // Seven sequences give two values each, 0 and a scan code. The lone Escape, the newline (read
    // as 13) and x give three more. That makes 17, and the 18th read meets the end of input and
    // ends the program with status 0.
    const std::vector<std::string> ops(18, "key");
    const ProgramResult result = run_screen(input, ops);
    EXPECT_EQ(result.errors,
              "key=0\nkey=72\nkey=0\nkey=80\nkey=0\nkey=77\nkey=0\nkey=75\nkey=0\nkey=82\nkey=0\nkey=83\n"
              "key=0\nkey=72\nkey=27\nkey=13\nkey=120\n");
    EXPECT_EQ(result.exit_status, 0);
    // One page per key pressed (the scan code of an extended key is the
    // same key), one for the wait that met the end of input, one at exit.
    EXPECT_EQ(count_snapshots(result.output), 10 + 1 + 1);
}

TEST(HeadlessScreen, CtrlCAtAKeyEndsTheProgram) {
    const ProgramResult result = run_screen("\x03z", {"key", "key"});
    // The program ends inside the first read, so no key result is printed and z is not reported.
    // The two pages are the one at the wait and the one at exit.
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(count_snapshots(result.output), 2);
}

TEST(HeadlessScreen, KeyWaitingOnTheScreen) {
    // An arrow key is read in two parts. After the 0, its scan code 72 still counts as waiting; at
    // the end of input nothing does.
    const ProgramResult result = run_screen("\x1b[Ak", {"waiting", "key", "waiting", "key", "key", "waiting"});
    EXPECT_EQ(result.errors, "waiting=1\nkey=0\nwaiting=1\nkey=72\nkey=107\nwaiting=0\n");
}

TEST(LiveInput, KeyWaitingOnAPipeSeesTheKernelWithoutWaiting) {
    PipedProgram probe("platform-probe",
                       {"console", "waiting", "pause:1000", "waiting", "line:20", "waiting", "waiting", "line:20"});
    ASSERT_TRUE(probe.started());
    // Nothing is sent until the first answer is in, so it must be 0. The pause then gives the text
    // time to arrive before the second check.
    ASSERT_TRUE(probe.wait_for("waiting=0\n"));
    probe.send("typed\nnext\n");
    EXPECT_EQ(probe.wait_for_exit(), 0);
    // After the first line is read, "next" is reported twice and still read whole, so key_waiting
    // takes nothing from the input.
    EXPECT_EQ(probe.output, "waiting=0\nwaiting=1\nline[typed\\n]\nwaiting=1\nwaiting=1\nline[next\\n]\n");
}

TEST(LiveInput, PromptIsShownBeforeTheWait) {
    PipedProgram probe("platform-probe", {"console", "print:Enter value: ", "line:20"});
    ASSERT_TRUE(probe.started());
    // The prompt has no newline and no input has been sent yet, so it can only appear if it is
    // flushed before the read blocks.
    EXPECT_TRUE(probe.wait_for("Enter value: "));
    probe.send("1\n");
    EXPECT_EQ(probe.wait_for_exit(), 0);
}

TEST(LiveInput, CtrlCSignalEndsAWaitingConsoleProgram) {
    PipedProgram probe("platform-probe", {"console", "print:ready", "line:20", "print:not reached"});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait_for("ready"));
    probe.signal(SIGINT);
    // SIGINT ends the program with status 0, unlike SIGTERM, which gives 128 plus the signal
    // number.
    EXPECT_EQ(probe.wait_for_exit(), 0);
    EXPECT_EQ(probe.output, "ready");
}

TEST(LiveInput, TerminationWritesTheLastPage) {
    PipedProgram probe("platform-probe", {"screen", "print:working", "key", "print: not reached"});
    ASSERT_TRUE(probe.started());
    // The form feed line closes the page written for the key wait, so the signal is sent after
    // that page is out.
    ASSERT_TRUE(probe.wait_for("\f\n"));
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.wait_for_exit(), 128 + SIGTERM);
    // The same page appears twice, once for the wait and once on the way out. The status is 128 +
    // 15 = 143.
    EXPECT_EQ(probe.output, snapshot({"working"}) + snapshot({"working"}));
}

TEST(LiveInput, LoneEscapeFromAPipeWaitsForWhatFollows) {
    PipedProgram probe("platform-probe", {"console", "print:ready", "key", "key", "key"});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait_for("ready"));
    probe.send("\x1b");
    // The pause makes the Escape arrive apart from the rest of its sequence. On a pipe the program
    // must hold it until more comes: ESC [ B is then one Down key, 0 and 80, and z is 122.
    usleep(100'000);
    probe.send("[Bz");
    EXPECT_EQ(probe.wait_for_exit(), 0);
    EXPECT_EQ(probe.output, "readykey=0\nkey=80\nkey=122\n");
}

}  // namespace
