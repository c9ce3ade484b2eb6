// SPDX-License-Identifier: MIT
// The command shell end to end: start-up, command sources, line numbering,
// exec and rep, the line syntax and its arguments, and the log file.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::echoed;
using vex_test::file_run;
using vex_test::VEX_BANNER;
using vex_test::VexRun;

// With no command file to open, no prompt stands between the banner and the Interactive Mode line;
// file_run, which describes a run with one file, puts "* " there.
TEST(VexStartup, WithoutFilesGoesStraightToInteractiveMode) {
    VexRun r;
    const auto result = r.run({});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string(VEX_BANNER) + "Interactive Mode\n\n* ");
}

TEST(VexStartup, MissingFileIsReportedAndTheNextOneRuns) {
    VexRun r;
    test_support::write_file(r.dir.file("b.cmd"), "cyl\n");
    test_support::RunOptions options;
    options.args = {"missing.cmd", "b.cmd"};
    options.machine = r.machine();
    options.work_dir = r.dir.path();
    const auto result = test_support::run_program("vex", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string(VEX_BANNER) + "VR620x: can't open missing.cmd\n" + "* " +
                                 echoed(1, "cyl", "Cylinders/Drive: 969\n") + "Interactive Mode\n\n* ");
}

// A directory cannot be opened as a command file: it is named as a missing
// file is, on the command line and at exec.
TEST(VexStartup, ADirectoryIsNoCommandFile) {
    VexRun r;
    std::filesystem::create_directory(r.dir.file("dir.cmd"));
    // The same directory is tried a second time from inside b.cmd, with cyl behind it to show that
    // the rest of the line runs after the refusal.
    test_support::write_file(r.dir.file("b.cmd"), "exec:dir.cmd,cyl\n");
    test_support::RunOptions options;
    options.args = {"dir.cmd", "b.cmd"};
    options.machine = r.machine();
    options.work_dir = r.dir.path();
    const auto result = test_support::run_program("vex", options);
    EXPECT_EQ(result.exit_status, 0);
    // The two places word the refusal differently: a file argument gives the VR620x message before
    // any prompt, exec gives Invalid File Name among the output of its line.
    EXPECT_EQ(result.output, std::string(VEX_BANNER) + "VR620x: can't open dir.cmd\n" + "* " +
                                 echoed(1, "exec:dir.cmd,cyl", "Invalid File Name\nCylinders/Drive: 969\n") +
                                 "Interactive Mode\n\n* ");
}

TEST(VexStartup, InteractiveLinesComeFromStandardInput) {
    VexRun r;
    const auto result = r.run({}, "heads\n");
    // A line from standard input is numbered and echoed like one from a file. The end of input
    // after it adds nothing to the output, so the text stops at the prompt that echoed puts last.
    EXPECT_EQ(result.output,
              std::string(VEX_BANNER) + "Interactive Mode\n\n* " + echoed(1, "heads", "Heads/Drive:  9\n"));
}

TEST(VexStartup, QuitInAFileEndsTheProgramBeforeInteractiveMode) {
    VexRun r;
    // Three commands could still follow quit: cyl on its own line, cyl on the next line of the
    // file, and heads waiting on standard input. Each would print a line if it ran.
    const auto result = r.run({{"a.cmd", "quit,cyl\ncyl\n"}}, "heads\n");
    EXPECT_EQ(result.exit_status, 0);
    // The echo is spelled out instead of built with echoed, because quit also leaves out the line
    // end and prompt that close other lines.
    EXPECT_EQ(result.output, std::string(VEX_BANNER) + "*   1 quit,cyl\n\n");
}

TEST(VexSources, NestedExecRestartsNumberingAndTheCallerGoesOn) {
    VexRun r;
    test_support::write_file(r.dir.file("b.cmd"), "heads\nsectors\n");
    const auto result = r.run({{"a.cmd", "cyl\nexec:b.cmd,cyl\nheads\n"}});
    // The nested file opens with a prompt of its own and counts from 1. The prompt that closes its
    // second line is therefore the text just before the output of the caller's cyl.
    const std::string nested =
        "* " + echoed(1, "heads", "Heads/Drive:  9\n") + echoed(2, "sectors", "Sectors/Track: 36\n");
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl", "Cylinders/Drive: 969\n") + "  2 exec:b.cmd,cyl\n\n" + nested +
                                      "Cylinders/Drive: 969\n\n\n* " + echoed(3, "heads", "Heads/Drive:  9\n")));
}

TEST(VexSources, ExecOfAMissingFileReportsAndTheLineGoesOn) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "exec:nothere.cmd,cyl\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, "exec:nothere.cmd,cyl", "Invalid File Name\nCylinders/Drive: 969\n")));
}

// The loops below step one character past each match; otherwise find would return the same match
// for ever.
TEST(VexSources, AFileThatRunsItselfStopsAtTheNestingBound) {
    VexRun r;
    const auto result = r.run({{"self.cmd", "exec:self.cmd\n"}});
    EXPECT_EQ(result.exit_status, 0);
    // The outer file and sixteen nested levels; the seventeenth is refused.
    std::string::size_type at = 0;
    int refused = 0;
    while ((at = result.output.find("Invalid File Name\n", at)) != std::string::npos) ++refused, ++at;
    EXPECT_EQ(refused, 1);
    int runs = 0;
    // The loop above leaves the position at npos. Without this reset the second search would find
    // nothing and count no runs.
    at = 0;
    while ((at = result.output.find("  1 exec:self.cmd\n", at)) != std::string::npos) ++runs, ++at;
    EXPECT_EQ(runs, 17);
    EXPECT_NE(result.output.find("Interactive Mode\n\n* "), std::string::npos);
}

TEST(VexSources, RepeatCountsAndTheLineItRuns) {
    VexRun r;
    const std::string cyl = "Cylinders/Drive: 969\n";
    const auto result = r.run({{"a.cmd", "cyl\nrep:3\nrep\n"}});
    // A repeated line gets its own number and echo but no prompt: one line feed follows its
    // output, and the line end and prompt come once, after the last repeat.
    auto run_of = [&](int n) { return "  " + std::to_string(n) + " cyl\n\n" + cyl + "\n"; };
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl", cyl) + "  2 rep:3\n\n" + run_of(3) + run_of(4) + run_of(5) +
                                      "\n\n* " + "  6 rep\n\n" + run_of(7) + "\n\n* "));
}

TEST(VexSources, RepeatZeroRunsOnceAndRepeatBeforeAnyLineRunsAnEmptyLine) {
    VexRun r;
    const auto zero = r.run({{"a.cmd", "heads\nrep:0\n"}});
    // A count of 0 gives the same output as a bare rep, one run, here numbered 3.
    EXPECT_EQ(zero.output, file_run(echoed(1, "heads", "Heads/Drive:  9\n") + "  2 rep:0\n\n" +
                                    "  3 heads\n\nHeads/Drive:  9\n\n" + "\n\n* "));
    // A second run on the same machine, but a new vex process: the heads line of the first run is
    // not there to be repeated.
    const auto empty = r.run({{"b.cmd", "rep\n"}});
    // The saved line is empty: its echo is the number alone.
    EXPECT_EQ(empty.output, file_run("  1 rep\n\n  2 \n\n" + std::string("\n\n* ")));
}

TEST(VexSources, RepeatRunsAWholeLineWithItsExec) {
    VexRun r;
    test_support::write_file(r.dir.file("b.cmd"), "heads\n");
    const auto result = r.run({{"a.cmd", "exec:b.cmd,cyl\nrep\n"}});
    const std::string nested = "* " + echoed(1, "heads", "Heads/Drive:  9\n");
    EXPECT_EQ(result.output,
              file_run("  1 exec:b.cmd,cyl\n\n" + nested + "Cylinders/Drive: 969\n\n\n* " + "  2 rep\n\n" +
                       "  3 exec:b.cmd,cyl\n\n" + nested + "Cylinders/Drive: 969\n\n" + "\n\n* "));
}

TEST(VexSources, AKeyStopsAnEndlessRepeatAndItsLineIsNotRun) {
    VexRun r;
    test_support::write_file(r.dir.file("a.cmd"), "cyl\nrep:-1,heads\nsectors\n");
    vex_test::InteractiveVex vex(r, "a.cmd");
    ASSERT_TRUE(vex.wait_for("  5 cyl\n", 1));
    // The typed line is a valid command, so its absence from the output below means that it was
    // used up as the stop signal and not run later as input.
    vex.type("cyl:1\n");
    // Sectors is the file's line after rep. Waiting for it while standard input is still open
    // proves that the key stopped the repeat; were finish called first, the end of input could
    // have done it.
    ASSERT_TRUE(vex.wait_for("Sectors/Track: 36\n", 1));
    const std::string out = vex.finish();
    // The run under way finishes, then the commands after rep on its line.
    const auto stop = out.find("Heads/Drive:  9\n\n\n* ");
    ASSERT_NE(stop, std::string::npos) << out;
    // The text before the output of heads must end with one whole repeat, echo, result and line
    // feed, so the run was not cut short by the key.
    EXPECT_TRUE(out.substr(0, stop).ends_with(" cyl\n\nCylinders/Drive: 969\n\n")) << out;
    EXPECT_EQ(out.find("cyl:1"), std::string::npos) << out;
}

TEST(VexSources, ALineLongerThanTheBufferIsReadInPieces) {
    VexRun r;
    // The 131 spaces fill the first piece exactly, which leaves "cyl\n" to be read as a line of
    // its own, number 2.
    const auto result = r.run({{"a.cmd", std::string(131, ' ') + "cyl\n"}});
    // The first piece holds no newline, so three line feeds follow its echo where echoed would
    // give four; this is why it is written out by hand.
    EXPECT_EQ(result.output,
              file_run("  1 " + std::string(131, ' ') + "\n\n\n* " + echoed(2, "cyl", "Cylinders/Drive: 969\n")));
}

TEST(VexSources, CarriageReturnsOfDosCommandFilesAreDropped) {
    VexRun r;
    // If the carriage return were kept it would show in the echo, since the expected text has a
    // plain newline after cyl.
    const auto result = r.run({{"a.cmd", "cyl\r\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, "cyl", "Cylinders/Drive: 969\n")));
}

// One line and what its commands print between its echo and its end.
struct LineCase {
    const char* line;
    // Without the line end and prompt that close the line; echoed adds those.
    const char* output;
};

class VexLineSyntax : public testing::TestWithParam<LineCase> {};

TEST_P(VexLineSyntax, PrintsExactly) {
    // One machine serves all the cases run in this process, which saves building one for each.
    // Each case overwrites a.cmd and starts a new vex.
    static VexRun r;
    const LineCase& c = GetParam();
    const auto result = r.run({{"a.cmd", std::string(c.line) + "\n"}});
    EXPECT_EQ(result.output, file_run(echoed(1, c.line, c.output)));
}

// Backspaces erase before the keyword is looked up: "cyx\b\byl" loses x and y and becomes cyl.
// After an argument a semicolon leads on to the next command, as in c:5;c, but after a bare
// keyword neither ";" nor ",," lets heads run. Numbers are decimal unless they hold hex digits or
// end in x: 100 is 100, 1ff is 511, 12x is 18. An empty argument counts as 0, while heads:70000
// leaves the old 9 in place.
INSTANTIATE_TEST_SUITE_P(
    Lines, VexLineSyntax,
    testing::Values(LineCase{"CYL", "Cylinders/Drive: 969\n"}, LineCase{"c y l", "Cylinders/Drive: 969\n"},
                    LineCase{"cyx\b\byl", "Cylinders/Drive: 969\n"}, LineCase{"\b\bcyl", "Cylinders/Drive: 969\n"},
                    LineCase{"cyl,,heads", "Cylinders/Drive: 969\n"}, LineCase{"cyl;heads", "Cylinders/Drive: 969\n"},
                    LineCase{"c:5;c", "Cylinder:   5\n"},
                    LineCase{"cyl,heads", "Cylinders/Drive: 969\nHeads/Drive:  9\n"},
                    LineCase{"a", "Un-recognized Keyword: a\n"},
                    LineCase{"reed,cyl", "Un-recognized Keyword: reed\nCylinders/Drive: 969\n"},
                    LineCase{"c:100,c", "Cylinder: 100\n"}, LineCase{"c:1ff,c", "Cylinder: 511\n"},
                    LineCase{"c:12x,c", "Cylinder:  18\n"}, LineCase{"c / 7 , c", "Cylinder:   7\n"},
                    LineCase{"cvt:100", "decimal:100   is hex:64  \n"},
                    LineCase{"cvt:ff", "decimal:255   is hex:ff  \n"},
                    LineCase{"cvt:-1", "decimal:4294967295 is hex:ffffffff\n"},
                    LineCase{"cvt:70000", "decimal:70000 is hex:11170\n"},
                    // An argument that is no number keeps the 32-bit number it had.
                    LineCase{"cvt:12,cvt:xyz", "decimal:12    is hex:c   \ndecimal:12    is hex:c   \n"},
                    LineCase{"cyl:,cyl", "Cylinders/Drive:   0\n"},
                    LineCase{"cyl:5,heads:7,sectors,heads", "Sectors/Track: 36\nHeads/Drive:  7\n"},
                    LineCase{"heads:70000,heads", "Heads/Drive:  9\n"}, LineCase{"title:abc,title", "abc"},
                    LineCase{"title:a:b/c;title", "a:b/c"}, LineCase{"exec:x.cmd", "Invalid File Name\n"},
                    LineCase{"logoff,logoff:x.log", ""},
                    // exec without a name of its own uses the last string argument.
                    LineCase{"title:y.cmd,exec", "Invalid File Name\n"}));

TEST(VexLog, LevelCommandsOpenCloseAndAppend) {
    VexRun r;
    test_support::write_file(r.dir.file("run.log"), "kept\n");
    const auto result = r.run({{"a.cmd", "logall:run.log\nlognorm\nheads,cvt:5\nlogoff\ncyl\n"}});
    EXPECT_EQ(result.exit_status, 0);
    // The log keeps what it held and gets the numbered echoes and the
    // messages that go to both, not the console-only lines.
    EXPECT_EQ(r.file("run.log"), "kept\n  2 lognorm\n\n  3 heads,cvt:5\n\n  4 logoff\n\n");
}

TEST(VexLog, ANewNameClosesTheOldLog) {
    VexRun r;
    // blocks:0 is used because its error message goes to the log as well as to the console, so
    // each file shows which commands ran while it was open.
    const auto result = r.run({{"a.cmd", "lognorm:a.log\nblocks:0\nlognorm:b.log\nblocks:0\n"}});
    // The line that names the new log is echoed before it runs, so its echo is the last entry of
    // the old file and is missing from the new one.
    EXPECT_EQ(r.file("a.log"), "  2 blocks:0\n\nIllegal Block Count Specified\n  3 lognorm:b.log\n\n");
    EXPECT_EQ(r.file("b.log"), "  4 blocks:0\n\nIllegal Block Count Specified\n");
}

TEST(VexLog, QuitClosesTheLogWithEverythingWritten) {
    VexRun r;
    r.run({{"a.cmd", "lognorm:q.log\nblocks:0,quit,blocks:0\n"}});
    // One message and not two: the blocks:0 after quit did not run. The file is read after vex has
    // ended, so it shows what was really written out.
    EXPECT_EQ(r.file("q.log"), "  2 blocks:0,quit,blocks:0\n\nIllegal Block Count Specified\n");
}

TEST(VexLog, PercentSignsPassUnchanged) {
    VexRun r;
    // The text reaches the log twice, as an echo and inside the error message. Used as a printf
    // format, either would come out changed.
    r.run({{"a.cmd", "lognorm:p.log\nabc%d%s\n"}});
    EXPECT_EQ(r.file("p.log"), "  2 abc%d%s\n\nUn-recognized Keyword: abc%d%s\n");
}

// A log that cannot be opened or written: one message on the console, in
// the place where the failure shows, and vex goes on without a log.
struct LogFailureCase {
    const char* name;
    const char* commands;
    // Must occur exactly once in the whole output. It need not be the failure text itself: in
    // FullDiskAtTheEndOfALine it is the log name that list prints, which the second list no longer
    // shows once the log is closed.
    const char* message;
    const char* after;  // printed after the message: the run went on
};

// Googletest finds this overload by argument lookup and prints the name of a failing case instead
// of the raw bytes of the struct.
void PrintTo(const LogFailureCase& c, std::ostream* os) { *os << c.name; }

class VexLogFailure : public ::testing::TestWithParam<LogFailureCase> {};

TEST_P(VexLogFailure, IsToldOnceAndTheRunGoesOn) {
    const LogFailureCase& c = GetParam();
    VexRun r;
    const auto result = r.run({{"a.cmd", c.commands}});
    EXPECT_EQ(result.exit_status, 0);
    const std::size_t at = result.output.find(c.message);
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(c.message, at + 1), std::string::npos) << "told once";
    // The search starts at the message, so the text has to come after it. An empty string is found
    // at once, which suits the case that quits and prints nothing more.
    EXPECT_NE(result.output.find(c.after, at), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, VexLogFailure,
    ::testing::Values(
        LogFailureCase{"Directory", "logall:.\ncvt:5\nlogall:.\n",
                       "  1 logall:.\n\nCannot open the log file . (Is a directory); no log is kept\n", "decimal:5 "},
        LogFailureCase{"MissingDirectory", "lognorm:nodir/x.log\ncvt:5\n",
                       "Cannot open the log file nodir/x.log (No such file or directory); no log is kept\n",
                       "decimal:5 "},
        LogFailureCase{"FullDiskAtTheEndOfALine", "logall:/dev/full\nlist\ncvt:5\nlist\n", "Log File Name is /dev/full",
                       "Cannot write the log file /dev/full (No space left on device); the log is closed\n\n* "},
        LogFailureCase{"FullDiskInALongLine", "lognorm:/dev/full\nlist;list;list;list;list;list;list;list\ncvt:5\n",
                       "Cannot write the log file /dev/full (No space left on device); the log is closed\n",
                       "decimal:5 "},
        LogFailureCase{"FullDiskAtQuit", "lognorm:/dev/full\ncvt:5,quit\n",
                       "decimal:5     is hex:5   \nCannot write the log file /dev/full (No space left on device); "
                       "the log is closed\n",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Past the file-size limit a write fails with EFBIG instead of killing vex
// with SIGXFSZ: the log is closed with its message and the run goes on.
TEST(VexLog, ALogPastTheFileSizeLimitIsClosed) {
    VexRun r;
    // A log that already holds nearly as much as the limit allows (above
    // every file of the small machine); the run appends past it.
    constexpr rlim_t LIMIT_BYTES = 1 << 20;
    // The limit is 1048576 bytes, so the file starts with 1044480 and has room for 4096 more.
    const std::string kept(LIMIT_BYTES - 4096, 'k');
    test_support::write_file(r.dir.file("big.log"), kept);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. With the hard limit left as it was, the process may raise
    // the soft one again below.
    rlimit limited = before;
    limited.rlim_cur = LIMIT_BYTES;
    // The limit is set on the test process because a child process inherits it; vex then runs
    // under it.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The first list and its twenty repeats are there to outgrow the 4096 bytes left; cvt:5 then
    // shows that the run goes on.
    const auto result = r.run({{"a.cmd", "lognorm:big.log\nlist\nrep:20\ncvt:5\n"}});
    // Restored before the first check: a failing ASSERT returns from the test at once and would
    // leave the limit on whatever this process runs next.
    setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_EQ(result.exit_status, 0);
    const std::string message = "Cannot write the log file big.log (File too large); the log is closed\n";
    const std::size_t at = result.output.find(message);
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(message, at + 1), std::string::npos);
    EXPECT_NE(result.output.find("decimal:5 ", at), std::string::npos);
    const std::string log = r.file("big.log");
    // The size is exactly the limit, so the write that crossed it was kept up to the last byte
    // that fitted.
    EXPECT_EQ(log.size(), LIMIT_BYTES) << "what fitted is kept";
    EXPECT_EQ(log.substr(0, kept.size()), kept);
}

TEST(VexLog, ALogThatCannotBeOpenedIsNoLog) {
    VexRun r;
    const auto result = r.run({{"a.cmd", "logerr:nodir/x.log\nlist\n"}});
    // The level is set although no file could be opened, so list shows both facts side by side.
    EXPECT_NE(result.output.find("Log Errors, Log File Not Open"), std::string::npos);
}

}  // namespace
