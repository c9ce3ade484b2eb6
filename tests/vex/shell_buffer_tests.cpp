// SPDX-License-Identifier: MIT
// The data buffers as the operator uses them: patterns, dumps, compare,
// copy and data entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vex/vex_run.h"

namespace {

using vex_test::echoed;
using vex_test::file_run;
using vex_test::VexRun;

// Runs the shell on short command files and compares what it prints about its data buffers with
// exact text. Most tests hand output_of one line of comma-separated commands, and it cuts that
// line's output out of the whole console text. This VexRun is built on first use and shared by
// those calls, yet each run is expected to start with default settings and empty buffers, so the
// set-up a test needs stands in its own line. The test that types a key builds its own VexRun,
// because it also needs a second command file and console input.
VexRun& shared_vex() {
    static VexRun run;
    return run;
}

// What one line prints between its echo and its end, run alone.
std::string output_of(const std::string& line) {
    const auto result = shared_vex().run({{"a.cmd", line + "\n"}});
    // The echo has the line number 1 because all the commands sit on one line, however many commas
    // it holds.
    const std::string head = "  1 " + line + "\n\n";
    const auto start = result.output.find(head);
    // Searched from the end, so the last such marker in the text closes the output.
    const auto end = result.output.rfind("\n\n* Interactive Mode");
    // Returning the whole text lets a failed comparison show what the run really printed.
    if (start == std::string::npos || end == std::string::npos) return "unexpected run: " + result.output;
    // The output keeps its own final line end, which is why the expected texts end in a newline;
    // the two newlines before the marker are not part of it.
    return result.output.substr(start + head.size(), end - start - head.size());
}

// Dump lines are offset, sixteen bytes with a gap after the eighth, and the
// bytes as characters.
const char* const COUNTING_LINE = "0000   00 01 02 03 04 05 06 07    08 09 0a 0b 0c 0d 0e 0f  '................'\n";

struct PatternCase {
    const char* commands;    // set-up and the pattern command
    // Searched for as a substring, so it may be cut short: the case for pattern 7 gives eight
    // bytes and no more.
    const char* first_line;  // the first line of the dump of the write buffer
    int write_count;
};

class VexPatterns : public testing::TestWithParam<PatternCase> {};

TEST_P(VexPatterns, FirstBytesAndByteCount) {
    const PatternCase& c = GetParam();
    // Each buf switches to the other buffer and prints its byte count. The first goes from the
    // write buffer to the read buffer, the second comes back, so the write count is printed and du
    // dumps the write buffer.
    const std::string out = output_of(std::string(c.commands) + ",buf,buf,du:16");
    char count[64];
    // The count is padded to four places, so 512 needs a leading blank to match, while 19008 is
    // printed in full.
    std::snprintf(count, sizeof count, "Write Buffer Contains %4d bytes\n", c.write_count);
    EXPECT_NE(out.find(count), std::string::npos) << out;
    // The heading has a blank before its line end when du is given a count; duw and dur print it
    // without one.
    EXPECT_NE(out.find(std::string("Dump of Write Buffer \n") + c.first_line), std::string::npos) << out;
}

// Pattern 1 runs after pattern 3, so its zeros prove that it wrote and did not just find an empty
// buffer. A fill value with a hex letter is read as hex, others as decimal: 1234 is 0x04d2 and is
// stored low byte first, as d2 04. The limit of 19008 bytes is 0x4a40, well below the 36 * 1024 =
// 36864 asked for.
INSTANTIATE_TEST_SUITE_P(
    AllPatterns, VexPatterns,
    testing::Values(
        PatternCase{"pat:3,pat:1", "0000   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n",
                    512},
        PatternCase{"pat:2", "0000   ff ff ff ff ff ff ff ff    ff ff ff ff ff ff ff ff  '................'\n", 512},
        PatternCase{"pat:3", COUNTING_LINE, 512},
        PatternCase{"pat:4", "0000   6d b6 db 6d b6 db 6d b6    db 6d b6 db 6d b6 db 6d  'm..m..m..m..m..m'\n", 512},
        PatternCase{"pat:5", "0000   a5 a5 a5 a5 a5 a5 a5 a5    a5 a5 a5 a5 a5 a5 a5 a5  '................'\n", 512},
        PatternCase{"pat:6", "0000   55 55 55 55 55 55 55 55    55 55 55 55 55 55 55 55  'UUUUUUUUUUUUUUUU'\n", 512},
        PatternCase{"pat:7", "0000   ec 5c 68 c4 70 98 38 44    ", 512},
        // The format table: flag and sector number per slot.
        PatternCase{"i:1,pat:8", "0000   00 01 00 02 00 03 00 04    00 05 00 06 00 07 00 08  '................'\n",
                    512},
        PatternCase{"pat:9", "0000   18 c6 31 8c 63 18 c6 31    8c 63 18 c6 31 8c 63 18  '..1.c..1.c..1.c.'\n", 512},
        PatternCase{"fill:5a,pat:10", "0000   5a 5a 5a 5a 5a 5a 5a 5a    5a 5a 5a 5a 5a 5a 5a 5a  'ZZZZZZZZZZZZZZZZ'\n",
                    512},
        PatternCase{"fill:1234,pat:10",
                    "0000   d2 04 d2 04 d2 04 d2 04    d2 04 d2 04 d2 04 d2 04  '................'\n", 512},
        PatternCase{"size:128,pat:3", COUNTING_LINE, 128}, PatternCase{"blocks:2,pat:3", COUNTING_LINE, 1024},
        // More than 36 blocks: the engine reuses one slot, so one sector is filled.
        PatternCase{"blocks:40,pat:3", COUNTING_LINE, 512},
        // Nothing is filled, but the byte count is set all the same.
        PatternCase{"pat:3,blocks:2,pat:12", COUNTING_LINE, 1024},
        // 36 sectors of 1024 bytes are more than a buffer holds: the fill
        // stops at the buffer's end.
        PatternCase{"size:1024,blocks:36,pat:3", COUNTING_LINE, 19008}));

TEST(VexPatternMessages, UnimplementedAndShown) {
    // A number without a pattern behind it still becomes the current pattern, and the message says
    // so.
    EXPECT_EQ(output_of("pat:11,pat"),
              "Unimplemented Pattern\nPattern 11 is in Write Buffer\n"
              "Current Data Pattern is: 11\n");
    // A fresh run shows the default again: the 11 of the run before is not carried over.
    EXPECT_EQ(output_of("pat"), "Current Data Pattern is:  1\n");
}

TEST(VexPatternNine, EndsInsideItsLastRepetition) {
    // The pattern repeats every five bytes, and 512 = 102 * 5 + 2. The last line starts at 496,
    // which leaves 1 when divided by 5, so it opens with the second byte, c6.
    const std::string out = output_of("pat:9,duw");
    // 512 bytes: 32 lines, the last repetition cut after its second byte.
    EXPECT_NE(out.find("01f0   c6 31 8c 63 18 c6 31 8c    63 18 c6 31 8c 63 18 c6  '.1.c..1.c..1.c..'\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("0200"), std::string::npos);
}

// The pattern has three bytes. Continued from the first slot, offset 512 would hold db, since 512
// leaves 2 when divided by 3; the 6d expected there shows that the second slot restarts, and that
// it is filled after the first, over its spilled bytes. The dump asks for 1040 bytes to reach past
// the 1024 counted ones, where the second slot's spill of db 6d b6 db ends at 1027.
TEST(VexPatternFour, EachSlotRestartsItsRunAndTheLastSpillsOver) {
    // The first slot's run of 516 bytes reaches into the second slot, whose
    // own run starts again at its first byte; the last slot spills 4 bytes.
    const std::string two = output_of("blocks:2,pat:4,du:1040");
    EXPECT_NE(two.find("01f0   b6 db 6d b6 db 6d b6 db    6d b6 db 6d b6 db 6d b6  '..m..m..m..m..m.'\n"
                       "0200   6d b6 db 6d"),
              std::string::npos)
        << two;
    EXPECT_NE(two.find("0400   db 6d b6 db 00 00 00 00"), std::string::npos) << two;
}

TEST(VexRandomPattern, ContinuesAcrossFillsAndRestartsWithTheSeed) {
    const std::string out = output_of("pat:7,du:16,pat:7,du:16,seed:1234,pat:7,du:16,seed:0,pat:7,du:16");
    std::vector<std::string> dumps;
    // The offset label is matched with its three blanks. Data bytes are printed in pairs of digits
    // with blanks between them, so they cannot match, and a dump of 16 bytes gives one label.
    for (auto at = out.find("0000   "); at != std::string::npos; at = out.find("0000   ", at + 1)) {
        dumps.push_back(out.substr(at, out.find('\n', at) - at));
    }
    // Stops the test here if a dump is missing, since the checks below index all four.
    ASSERT_EQ(dumps.size(), 4u) << out;
    // 34 characters are the label and its blanks (7), eight bytes (23) and the middle gap (4).
    EXPECT_EQ(dumps[0].substr(0, 34), "0000   ec 5c 68 c4 70 98 38 44    ");
    EXPECT_NE(dumps[1], dumps[0]);
    // Seeding with 1234 gives the first dump again, so a run starts as if that seed had been set.
    // A seed of 0 yields nothing but zeros.
    EXPECT_EQ(dumps[2], dumps[0]);
    EXPECT_EQ(dumps[3], "0000   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'");
}

// The missing twelve bytes and the middle gap are filled with blanks, so the characters line up
// with those of the line above.
TEST(VexDump, AShortLastLineKeepsItsColumns) {
    EXPECT_EQ(output_of("fill:65,pat:10,du:20"),
              "Pattern 10 is in Write Buffer\nDump of Write Buffer \n"
              "0000   41 41 41 41 41 41 41 41    41 41 41 41 41 41 41 41  'AAAAAAAAAAAAAAAA'\n"
              "0010   41 41 41 41                                         'AAAA'\n");
}

TEST(VexDump, CountsAndNames) {
    // A count of zero or less prints the heading alone.
    EXPECT_EQ(output_of("du:0"), "Dump of Write Buffer \n");
    EXPECT_EQ(output_of("du:-5"), "Dump of Write Buffer \n");
    EXPECT_EQ(output_of("dur"), "Dump of Read Buffer\n");
    // The write buffer holds no counted bytes until something fills it.
    EXPECT_EQ(output_of("duw"), "Dump of Write Buffer\n");
    // Patterns go to the write buffer even while the read buffer is selected. A count given to du
    // overrides the buffer's own: three bytes are shown although the read buffer contains 0.
    EXPECT_EQ(output_of("buf,pat:3,du:3"),
              "Read Buffer Contains    0 bytes\nPattern  3 is in Write Buffer\n"
              "Dump of Read Buffer \n"
              "0000   00 00 00                                            '...'\n");
}

TEST(VexDump, ARequestBeyondTheBufferStopsAtItsEnd) {
    const std::string out = output_of("size:1024,blocks:36,pat:3,du:30000");
    // 0x4a30 is the last line of the 19008 bytes, and its bytes are the low bytes of their
    // offsets, as pattern 3 fills them.
    EXPECT_NE(out.find("\n4a30   30 31 32 33 34 35 36 37    38 39 3a 3b 3c 3d 3e 3f  '0123456789:;<=>?'\n"),
              std::string::npos);
    EXPECT_EQ(out.find("4a40"), std::string::npos);
}

TEST(VexDump, AKeyStopsTheDumpAndItsLineBecomesTheStringArgument) {
    VexRun r;
    test_support::write_file(r.dir.file("b.cmd"), "cyl\n");
    // 30 blocks make 960 dump lines, but the waiting input ends the dump after the first. The line
    // typed is then used by exec, which has no argument of its own, and so b.cmd runs and its cyl
    // is echoed behind a star.
    const auto result = r.run({{"a.cmd", "blocks:30,pat:3,duw\nexec\n"}}, "b.cmd\n");
    const std::string& out = result.output;
    EXPECT_NE(out.find(COUNTING_LINE), std::string::npos);
    EXPECT_EQ(out.find("0010   "), std::string::npos) << out;
    EXPECT_NE(out.find("  2 exec\n\n*   1 cyl\n\nCylinders/Drive: 969\n"), std::string::npos) << out;
}

struct CompareCase {
    const char* commands;
    const char* output;
};

class VexCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(VexCompare, ReportsTheFirstDifference) { EXPECT_EQ(output_of(GetParam().commands), GetParam().output); }

// Buffer B is the selected one and A the other: at first A is the read buffer, and after buf it is
// the write buffer. blocks:1 gives both the same byte count; in the second case pat:1 then raises
// the write count alone to 512. Offset 511 shows that the last byte is compared too. With logall
// or logerr a difference prints one line; otherwise both buffers are dumped as well, at addresses
// 0x4a40 apart, the length of a buffer.
INSTANTIATE_TEST_SUITE_P(
    Levels, VexCompare,
    testing::Values(CompareCase{"blocks:1,cmp", ""},
                    CompareCase{"size:128,blocks:1,size:512,pat:1,cmp",
                                "Pattern  1 is in Write Buffer\n"
                                "Different Data Counts:  128,  512\n"},
                    CompareCase{"blocks:1,o:511,v:1,logall,cmp",
                                "Value has been entered in Write Buffer\n"
                                "Compare Error at Offset:511 Bfr A:  0 Bfr B:  1\n"},
                    CompareCase{"blocks:1,o:511,v:1,logerr,compare",
                                "Value has been entered in Write Buffer\n"
                                "Compare Error at Offset:511 Bfr A:  0 Bfr B:  1\n"},
                    CompareCase{"size:128,blocks:1,o:0,v:ff,buf,cmp",
                                "Value has been entered in Write Buffer\nRead Buffer Contains  128 bytes\n"
                                "Compare Error at Offset:  0 Bfr A: ff Bfr B:  0\n"
                                "Buffer @:1000\n"
                                "0000   ff 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0010   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0020   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0030   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0040   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0050   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0060   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0070   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "\n\nBuffer @:5a40\n"
                                "0000   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0010   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0020   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0030   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0040   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0050   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0060   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"
                                "0070   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  '................'\n"}));

TEST(VexCompare, ADifferenceCountsAsAnError) {
    const std::string out = output_of("zero,blocks:1,o:3,v:1,logerr,cmp,cmp,es");
    // Each failing cmp adds one, even for the same difference. The newline before the 2 keeps a
    // count such as 12 from matching.
    EXPECT_NE(out.find("\n2   Errors and   0 Retries\n"), std::string::npos) << out;
}

// Pattern 3 fills the write buffer first, so the zeros dumped afterwards can only have come from
// the read buffer. blocks:1 is what gives that buffer its 512 bytes to copy.
TEST(VexCopy, CopiesTheReadBuffersBytes) {
    EXPECT_EQ(
        output_of("blocks:1,pat:3,copy,duw"),
        "Pattern  3 is in Write Buffer\nCopying Read buffer to Write buffer\n512  bytes copied\n"
        "Dump of Write Buffer\n" +
            [] {
                std::string zeros;
                char line[96];
                // Builds the 32 lines from 0000 to 01f0; each has 78 characters, which fit the
                // line array.
                for (int offset = 0; offset < 512; offset += 16) {
                    std::snprintf(line, sizeof line,
                                  "%04x   00 00 00 00 00 00 00 00    00 00 00 00 00 00 00 00  "
                                  "'................'\n",
                                  offset);
                    zeros += line;
                }
                return zeros;
            }());
}

TEST(VexDataEntry, StoresBytesAtTheOffsetAndStopsThePattern) {
    // Each entry moves the offset on by one, so the two values land at 2 and 3; decimal 255 and
    // hex ff store the same byte. Entering data also sets the current pattern to 0, as the buffer
    // no longer holds pattern 3.
    EXPECT_EQ(output_of("pat:3,o:2,v:255,v:ff,pat,du:16"),
              "Pattern  3 is in Write Buffer\n"
              "Value has been entered in Write Buffer\nValue has been entered in Write Buffer\n"
              "Current Data Pattern is:  0\nDump of Write Buffer \n"
              "0000   00 01 ff ff 04 05 06 07    08 09 0a 0b 0c 0d 0e 0f  '................'\n");
    // A data command without an argument takes the line's last value.
    EXPECT_EQ(output_of("o:5,v,du:8"),
              "Value has been entered in Write Buffer\nDump of Write Buffer \n"
              "0000   00 00 00 00 00 05 00 00 " +
                  std::string(3 + 8 * 3, ' ') + " '........'\n");
}

TEST(VexDataEntry, OffsetsOutsideTheFirstKilobyteAreRefused) {
    EXPECT_EQ(output_of("o:1024"), "Max Buffer Offset Exceeded\n");
    // With no value earlier on the line to fall back on, the command is refused and does not go to
    // offset 0.
    EXPECT_EQ(output_of("o"), "Max Buffer Offset Exceeded\n");
    // 1023 is the last offset accepted. Storing there moves the offset to 1024, so the second
    // value is refused, although the buffer itself is far longer.
    EXPECT_EQ(output_of("o:1023,v:1,v:2"), "Value has been entered in Write Buffer\nMax Buffer Offset Exceeded\n");
}

}  // namespace
