// SPDX-License-Identifier: MIT
// The help viewers: paging, headings, keyword topics, the Enter prompt,
// missing files, and the help files that ship with vex.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/vex/vex_run.h"
#include "vex/shell/settings.h"

namespace {

using vex_test::InteractiveVex;
using vex_test::VexRun;

// The leading line end leaves an empty line between the last line of a page and the prompt, so the
// expected texts below append it straight after numbered_lines().
const char* const PROMPT = "\nPress ENTER to Continue.  Press ENTER twice to Return.\n";

// Both ends are included and each line carries its own line end, so adjoining ranges join without
// a seam: 1 to 18 followed by 19 to 36 is the same text as 1 to 36. With first above last the
// result is empty.
std::string numbered_lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "text line " + std::to_string(i) + "\n";
    return text;
}

// What a page starts with when its help file has no ";" line. It is a std::string so that it can
// stand first in a chain of + with the PROMPT pointer.
const std::string DEFAULT_HEADING = "\n***** Help *****\n\n";

// The 40 lines split as 18, 18 and 4, so there are two prompts and the short last page returns
// without one. Each Enter is typed only after its own prompt has appeared, since two typed
// together end the display, as the next test shows.
TEST(VexHelpPaging, FortyLinesPauseAfterEighteenAndThirtySix) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.txt"), numbered_lines(1, 40));
    test_support::write_file(r.dir.file("a.cmd"), "help\ncyl\n");
    InteractiveVex vex(r, "a.cmd");
    ASSERT_TRUE(vex.wait_for(PROMPT, 1));
    vex.type("\n");
    ASSERT_TRUE(vex.wait_for(PROMPT, 2));
    vex.type("\n");
    // The answer of cyl shows that the viewer has returned and the command file has gone on, so
    // finish() gets the whole display.
    ASSERT_TRUE(vex.wait_for("Cylinders/Drive: 969\n", 1));
    const std::string out = vex.finish();
    const std::string shown = DEFAULT_HEADING + numbered_lines(1, 18) + PROMPT + DEFAULT_HEADING +
                              numbered_lines(19, 36) + PROMPT + DEFAULT_HEADING + numbered_lines(37, 40);
    EXPECT_NE(out.find("  1 help\n\n" + shown + "\n\n*   2 cyl\n"), std::string::npos) << out;
}

TEST(VexHelpPaging, EnterTwiceEndsTheDisplay) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.cgl"), numbered_lines(1, 40));
    test_support::write_file(r.dir.file("a.cmd"), "commands\ncyl\n");
    InteractiveVex vex(r, "a.cmd");
    ASSERT_TRUE(vex.wait_for(PROMPT, 1));
    vex.type("\n\n");
    ASSERT_TRUE(vex.wait_for("Cylinders/Drive: 969\n", 1));
    const std::string out = vex.finish();
    EXPECT_NE(out.find(numbered_lines(1, 18) + PROMPT + DEFAULT_HEADING + "\n\n*   2 cyl\n"), std::string::npos) << out;
}

// A ";" line sets the heading and a "/" line ends the page, so ";Second", read after the break,
// heads the next page. A "%" line has no meaning to this viewer and is printed as text. The one
// text line and the 17 line ends together make the 18 lines of a full page.
TEST(VexHelpPaging, HeadingsAndPageBreaks) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.txt"),
                             ";First\none\n/ rest not shown\n;Second\ntwo\n%not a topic here\n");
    test_support::write_file(r.dir.file("a.cmd"), "help\ncyl\n");
    InteractiveVex vex(r, "a.cmd");
    ASSERT_TRUE(vex.wait_for(PROMPT, 1));
    vex.type("\n");
    ASSERT_TRUE(vex.wait_for("Cylinders/Drive: 969\n", 1));
    const std::string out = vex.finish();
    // The counter stands at 16 after "one": the break ends the page with
    // 17 line ends before its prompt.
    EXPECT_NE(out.find("  1 help\n\n\nFirst\n\n\none\n" + std::string(17, '\n') + PROMPT +
                       "\nSecond\n\n\ntwo\n%not a topic here\n\n\n*   2 cyl"),
              std::string::npos)
        << out;
}

// No input is given, so the first prompt meets the end of input. Matching the end of the output
// shows that neither page two nor cyl came after it, and the exit status must still be 0.
TEST(VexHelpPaging, AtTheEndOfInputThePromptEndsTheProgram) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.txt"), numbered_lines(1, 40));
    const auto result = r.run({{"a.cmd", "help\ncyl\n"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.output.ends_with(numbered_lines(17, 18) + PROMPT)) << result.output;
}

// A help command as typed, and the exact text expected between its echo and the end of the line's
// output.
struct TopicCase {
    const char* line;
    const char* shown;
};

// Holds no state: each case builds its own VexRun. The cases run under the name
// Topics/VexKeywordHelp, which keeps them apart from the plain tests below that share the suite
// name without using this class.
class VexKeywordHelp : public testing::TestWithParam<TopicCase> {};

// A topic starts after its "%" line and runs to the end of the file, with later "%" lines left
// out. The heading set before the first topic applies whichever topic is asked for.
TEST_P(VexKeywordHelp, ShowsTheTopicAndWhatFollows) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.cmd"),
                             ";Transfers\n%read\nreading text\n%write\nwriting text\n%xyz\nnot a keyword\n");
    const auto result = r.run({{"a.cmd", std::string(GetParam().line) + "\n"}});
    EXPECT_EQ(result.output, vex_test::file_run(vex_test::echoed(1, GetParam().line, GetParam().shown)));
}

// "HELP : Write" shows that case and blanks do not matter. The last three separate two independent
// checks: xyz is no keyword but has a topic, so a message precedes the text; dump is a keyword
// without a topic; qq is neither and gets both messages.
INSTANTIATE_TEST_SUITE_P(
    Topics, VexKeywordHelp,
    testing::Values(TopicCase{"help:read", "\nTransfers\n\n\nreading text\nwriting text\nnot a keyword\n"},
                    TopicCase{"help:write", "\nTransfers\n\n\nwriting text\nnot a keyword\n"},
                    TopicCase{"HELP : Write", "\nTransfers\n\n\nwriting text\nnot a keyword\n"},
                    TopicCase{"help:xyz", "xyz is Not a Supported Command\n\n\nTransfers\n\n\nnot a keyword\n"},
                    TopicCase{"help:dump", "\n\nKeyword Not in Help File\n"},
                    TopicCase{"help:qq", "qq is Not a Supported Command\n\n\n\nKeyword Not in Help File\n"}));

// Help files written on DOS end their lines with CR LF: the topic line is
// found and the text shown as from a DOS text stream.
TEST(VexKeywordHelp, DosLineEndsAreReadAsCommandFilesAre) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.cmd"), ";Transfers\r\n%read\r\nreading text\r\n");
    test_support::write_file(r.dir.file("vexhlp.txt"), ";General\r\nhelp text\r\n");
    // One run covers both viewers, help:read using vexhlp.cmd and help using vexhlp.txt. Exact
    // comparison catches a CR left in the heading or the text.
    const auto result = r.run({{"a.cmd", "help:read\nhelp\n"}});
    EXPECT_EQ(result.output, vex_test::file_run(vex_test::echoed(1, "help:read", "\nTransfers\n\n\nreading text\n") +
                                                vex_test::echoed(2, "help", "\nGeneral\n\n\nhelp text\n")));
}

// This viewer fits one line more on a page than the 18 of help and commands. With 25 lines a
// second page is certain, and without input the output stops at the first prompt.
TEST(VexKeywordHelp, NineteenLinesToAPage) {
    VexRun r;
    test_support::write_file(r.dir.file("vexhlp.cmd"), "%read\n" + numbered_lines(1, 25));
    const auto result = r.run({{"a.cmd", "help:read\n"}});
    EXPECT_TRUE(result.output.ends_with(DEFAULT_HEADING + numbered_lines(1, 19) + PROMPT)) << result.output;
}

// A copy of vex on its own, with no help files beside it.
class VexWithoutHelpFiles : public testing::Test {
protected:
    VexRun run;
    // Holds nothing but the program, and is separate from the work directory, so neither place
    // offers a help file. It takes a copy because a link would lead the lookup back to the
    // program's real location.
    test_support::TempDir lone;

    test_support::ProgramResult vex(const std::string& commands) {
        const std::filesystem::path copy = std::filesystem::path(lone.path()) / "vex";
        // Overwriting lets a test call vex() more than once, as the copy from an earlier call is
        // still there.
        std::filesystem::copy_file(test_support::bin_path("vex"), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        test_support::write_file(run.dir.file("a.cmd"), commands);
        test_support::RunOptions options;
        options.args = {"a.cmd"};
        options.machine = run.machine();
        options.work_dir = run.dir.path();
        // The runner starts programs from the build's bin directory.
        return test_support::run_program(std::filesystem::relative(copy, CV4900_BIN_DIR).string(), options);
    }
};

// The echo numbers run on to 4, so a missing file ends only its own command. For xyz the keyword
// message comes first, before the file is found to be missing.
TEST_F(VexWithoutHelpFiles, EachViewerNamesItsFile) {
    const auto result = vex("help\ncommands\nhelp:read\nhelp:xyz\n");
    const std::string& out = result.output;
    EXPECT_NE(out.find("  1 help\n\nHelp File Cannot Be Accessed: vexhlp.txt\n\n\n\n* "), std::string::npos) << out;
    EXPECT_NE(out.find("  2 commands\n\nHelp File Cannot Be Accessed: vexhlp.cgl\n\n\n\n* "), std::string::npos);
    EXPECT_NE(out.find("  3 help:read\n\nHelp Command File Cannot Be Accessed: vexhlp.cmd\n\n\n* "), std::string::npos);
    EXPECT_NE(out.find("  4 help:xyz\n\nxyz is Not a Supported Command\n\n"
                       "Help Command File Cannot Be Accessed: vexhlp.cmd\n"),
              std::string::npos);
}

TEST(VexInstalledHelp, FoundBesideTheProgram) {
    VexRun r;
    // No help file is written here, so the text must come from the one beside the built program.
    // The typed Enters answer page prompts raised by what follows the topic.
    const auto result = r.run({{"a.cmd", "help:zero\n"}}, "\n\n\n\n\n\n");
    EXPECT_NE(result.output.find("zero - clear all counters\n"), std::string::npos) << result.output;
}

// Reads from the source tree, not from the copy beside the program. A file that cannot be opened
// gives an empty string, not an error.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(CV4900_TEST_DATA_DIR) + "/../vex/help/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VexHelpFiles, EveryKeywordHasATopicAndACommandLine) {
    const std::string topics = source_file("vexhlp.cmd");
    const std::string commands = source_file("vexhlp.cgl");
    ASSERT_FALSE(topics.empty());
    ASSERT_FALSE(commands.empty());
    // Row 0 is skipped: its "a" is no keyword, and find_keyword() returns 0 for a word it does not
    // know.
    for (int row = 1; row < KEYWORD_COUNT; ++row) {
        const std::string keyword = keyword_table[row].text;
        // The line ends on both sides make this match a whole line, so "%read.long" cannot stand
        // in for "%read".
        EXPECT_NE(topics.find("\n%" + keyword + "\n"), std::string::npos) << keyword;
        EXPECT_NE(commands.find("\n  " + keyword + " "), std::string::npos) << keyword;
    }
}

TEST(VexHelpFiles, LinesFitAndTopicNamesAreAsTheOperatorTypesThem) {
    for (const char* name : {"vexhlp.txt", "vexhlp.cgl", "vexhlp.cmd"}) {
        std::istringstream text(source_file(name));
        std::string line;
        int topics = 0;
        while (std::getline(text, line)) {
            // The 1 added is for the line end that getline removes, so a line may hold at most 130
            // characters of text.
            EXPECT_LE(line.size() + 1, 131u) << name << ": " << line;
            if (std::strcmp(name, "vexhlp.cmd") != 0 || line.empty() || line[0] != '%') continue;
            ++topics;
            // Typed words are matched in lower case with blanks dropped, so a topic name holding a
            // capital or a blank could not be reached. Digits and "." are allowed.
            for (char c : line.substr(1)) { EXPECT_TRUE(c != ' ' && c != '\t' && !(c >= 'A' && c <= 'Z')) << line; }
        }
        // The test above finds a topic for each keyword, so an equal count also rules out doubled
        // topics and topics for words that are no keyword.
        if (std::strcmp(name, "vexhlp.cmd") == 0) { EXPECT_EQ(topics, KEYWORD_COUNT - 1); }
    }
}

}  // namespace
