// SPDX-License-Identifier: MIT
// The mapfile: what ddrescue's format allows is read, what would put the
// rescue on the wrong sectors is refused with the line named, what is
// written reads back as it was, and the file is read with a bound and
// replaced in one step.
#include "rescue/mapfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using rescue::Block;
using rescue::Phase;
using rescue::RescueState;
using rescue::Status;

// 1 * 2 * 8 makes the 16 sectors below, and 16 * 512 the 8192 bytes named in the expected errors.
const rescue::Geometry GEOMETRY{1, 2, 8};
constexpr std::uint64_t SECTORS = 16;  // a drive of 8 KiB

// `name` becomes the test's name unchanged, so it may hold only letters, digits and underscores.
struct ParseCase {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
};

class MapfileParse : public ::testing::TestWithParam<ParseCase> {};

// A refusal must give exactly the expected message, line number included. The state read from an
// accepted text is not compared here; the tests that read back a written mapfile do that.
TEST_P(MapfileParse, AcceptsDdrescuesFormAndRefusesTheRest) {
    RescueState state;
    std::string error;
    const bool ok = rescue::parse_mapfile(GetParam().text, GEOMETRY, state, error);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, GetParam().error);
    }
}

const std::string STATUS = "# a comment\n0x00000000  ?  1\n";

// Numbers may be decimal, octal or hexadecimal: 04000 is 2048, where the next block starts, and
// 2048 + 0x800 is 4096, where the last one does. A text with no status line at all is accepted,
// but once there is one the blocks must cover the whole drive. "binary" passes its length, 17,
// because a string built from the literal alone would stop at the NUL. "long_line" shows that the
// length bound holds for comments too.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapfileParse,
    ::testing::Values(
        ParseCase{"empty", "", ""}, ParseCase{"comments_only", "# Mapfile\n#\n", ""},
        ParseCase{"ddrescues_own",
                  STATUS + "#      pos        size  status\n0x00000000  0x00001000  +\n0x00001000  0x00001000  -\n",
                  ""},
        ParseCase{"decimal_octal_and_comments", "0 * 1\n0 04000 + # a quarter\n2048 0x800 /\n4096 4096 ?\n", ""},
        ParseCase{"crlf_lines", "0 ? 1\r\n0 8192 ?\r\n", ""},
        ParseCase{"gap", STATUS + "0 4096 +\n4608 3584 -\n",
                  "line 4: the block does not begin where the one before ends"},
        ParseCase{"overlap", STATUS + "0 4096 +\n2048 6144 -\n",
                  "line 4: the block does not begin where the one before ends"},
        ParseCase{"half_sector", STATUS + "0 100 +\n100 8092 -\n",
                  "line 3: the block is not a whole number of 512-byte sectors"},
        ParseCase{"past_the_drive", STATUS + "0 16384 +\n", "line 3: the block reaches past the drive's 8192 bytes"},
        ParseCase{"short_of_the_drive", STATUS + "0 4096 +\n", "the blocks cover 4096 bytes; the drive has 8192"},
        ParseCase{"no_blocks", STATUS, "the blocks cover 0 bytes; the drive has 8192"},
        ParseCase{"unknown_status", STATUS + "0 8192 x\n", "line 3: not a block (position, size, one of ?*/-+)"},
        ParseCase{"negative", STATUS + "-512 8192 +\n", "line 3: \"-512\" is not a position"},
        ParseCase{"huge_number", STATUS + "0 0x1000000000000000000 +\n",
                  "line 3: not a block (position, size, one of ?*/-+)"},
        ParseCase{"bad_status_line", "0 ? 0\n0 8192 ?\n", "line 1: not a status line (position, one of ?*/-+, pass)"},
        ParseCase{"fill_mode", "0 F 1\n0 8192 ?\n", "line 1: the mapfile of ddrescue's fill mode, not of a rescue"},
        ParseCase{"two_fields", STATUS + "0 8192\n", "line 3: should hold three fields"},
        ParseCase{"binary", std::string("0 ? 1\n0 8192 ?\n\0\n", 17), "line 3: holds a NUL byte: not a mapfile"},
        ParseCase{"long_line", STATUS + std::string(2000, '#') + "\n", "line 3: longer than 1024 bytes"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Sectors 10 to 15 stay non-tried, so the map holds four different statuses. The corrected sector,
// 9, lies in the bad block of sectors 8 and 9; the test that drops its note depends on that.
RescueState sample_state() {
    RescueState state;
    state.map = rescue::BlockMap(SECTORS);
    state.map.set(0, 4, Status::Finished);
    state.map.set(4, 1, Status::BadSector);
    state.map.set(5, 3, Status::NonScraped);
    state.map.set(8, 2, Status::BadSector);
    state.phase = Phase::Recovering;
    state.pass = 1;
    state.position = 9;
    state.corrected[9] = rescue::CorrectedSector{9, 11, 300};
    return state;
}

// The newline in the command line is there for the escaping check, and the geometry has to equal
// GEOMETRY or the text would be refused when read back.
rescue::Heading sample_heading() {
    return rescue::Heading{"cv4900-rescue --drive 1 disk.img\ndisk.map", "2024-01-02 03:04:05", 1,
                           rescue::Geometry{1, 2, 8}, "configuration block"};
}

TEST(Mapfile, WhatIsWrittenReadsBackAsItWas) {
    const RescueState state = sample_state();
    const std::string text = rescue::mapfile_text(state, sample_heading(), "2024-01-02 03:05:06");
    // A newline in the command line cannot end the comment it is in.
    EXPECT_NE(text.find("# Command line: cv4900-rescue --drive 1 disk.img\\x0Adisk.map\n"), std::string::npos) << text;
    // Positions are kept in sectors but written in bytes: sector 9 is 9 * 512 = 4608, or 0x1200.
    // The character after it stands for the recovering phase, and the 1 is the pass.
    EXPECT_NE(text.find("0x00001200     -               1\n"), std::string::npos) << text;
    RescueState back;
    std::string error;
    ASSERT_TRUE(rescue::parse_mapfile(text, GEOMETRY, back, error)) << error;
    EXPECT_EQ(back.map.blocks(), state.map.blocks());
    EXPECT_EQ(back.phase, Phase::Recovering);
    EXPECT_EQ(back.pass, 1);
    EXPECT_EQ(back.position, 9u);
    EXPECT_EQ(back.corrected, state.corrected);

    // Read for another geometry, the note refuses it before any block.
    EXPECT_FALSE(rescue::parse_mapfile(text, rescue::Geometry{2, 1, 8}, back, error));
    // 2,1,8 also makes 16 sectors, so the blocks would fit this drive exactly. Only the geometry
    // noted in the file can tell that the sectors are laid out differently.
    EXPECT_EQ(error, "the image it goes with is laid out by the geometry 1,2,8; this run lays it out by 2,1,8");
}

// The edit must not make the file unreadable: the text is still accepted, and only the note on
// sector 9 goes, since its block no longer counts as bad.
TEST(Mapfile, ACorrectedNoteOnASectorSinceReadIsDropped) {
    RescueState state = sample_state();
    std::string text = rescue::mapfile_text(state, sample_heading(), "now");
    // ddrescue (or a hand) marked the sector finished since.
    const std::string bad = "0x00001000  0x00000400  -";
    // The block of sectors 8 and 9 starts at byte 0x1000 and is 0x400 bytes long. If the writer's
    // layout changes, the assertion below stops the test before replace() is given a position that
    // does not exist.
    const std::size_t at = text.find(bad);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, bad.size(), "0x00001000  0x00000400  +");
    RescueState back;
    std::string error;
    ASSERT_TRUE(rescue::parse_mapfile(text, GEOMETRY, back, error)) << error;
    EXPECT_TRUE(back.corrected.empty());
}

// Each phase needs a written form of its own; were two to share one, the second would read back as
// the first. Pass 2 also shows that the number is read and not merely left at 1.
TEST(Mapfile, EveryPhaseReadsBackAsItsOwn) {
    for (Phase phase :
         {Phase::Copying, Phase::Trimming, Phase::Scraping, Phase::Retrying, Phase::Recovering, Phase::Finished}) {
        RescueState state = sample_state();
        state.phase = phase;
        state.pass = 2;
        RescueState back;
        std::string error;
        ASSERT_TRUE(rescue::parse_mapfile(rescue::mapfile_text(state, sample_heading(), "now"), GEOMETRY, back, error));
        EXPECT_EQ(back.phase, phase) << static_cast<char>(phase);
        EXPECT_EQ(back.pass, 2);
    }
}

// `dir` must stay declared before `path`, because members are initialized in that order and `path`
// is built from it. Nothing is created at `path`, so each test starts without a mapfile.
class MapfileFiles : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::string path = dir.file("disk.map");
};

// A missing file counts as success, and the state gets a map sized by the geometry with the whole
// drive in one non-tried block.
TEST_F(MapfileFiles, AMissingMapfileIsARescueNotBegun) {
    RescueState state;
    std::string error;
    ASSERT_TRUE(rescue::read_mapfile(path, GEOMETRY, state, error)) << error;
    EXPECT_EQ(state.map.blocks(), (std::vector<Block>{{0, SECTORS, Status::NonTried}}));
}

// The cases share one path, so each has to be cleared away before the next is set up. The link
// leads to an empty file, which would be accepted as a mapfile, so the refusal can only come from
// the link itself.
TEST_F(MapfileFiles, LinksDirectoriesAndOversizedFilesAreRefused) {
    RescueState state;
    std::string error;
    test_support::write_file(dir.file("real.map"), "");
    ASSERT_EQ(symlink("real.map", path.c_str()), 0);
    EXPECT_FALSE(rescue::read_mapfile(path, GEOMETRY, state, error));
    EXPECT_EQ(error, path + " is a symbolic link; name the mapfile itself");
    unlink(path.c_str());

    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(rescue::read_mapfile(path, GEOMETRY, state, error));
    EXPECT_EQ(error, path + " is not a plain file");
    rmdir(path.c_str());

    // Comments alone, a byte past the bound: never parsed, never read to the end.
    test_support::write_file(path, std::string(rescue::max_mapfile_bytes(SECTORS) + 1, '#'));
    EXPECT_FALSE(rescue::read_mapfile(path, GEOMETRY, state, error));
    EXPECT_EQ(error, path + " is larger than a mapfile of this drive can be (" +
                         std::to_string(rescue::max_mapfile_bytes(SECTORS)) + " bytes)");

    // Within the bytes, but more lines than a mapfile of the drive has.
    test_support::write_file(path, std::string(rescue::max_mapfile_lines(SECTORS) + 1, '\n'));
    // Blank lines count towards this bound as well: the file holds nothing but newlines.
    EXPECT_FALSE(rescue::read_mapfile(path, GEOMETRY, state, error));
    EXPECT_EQ(error, path + ": more lines than a mapfile of this drive can hold");
}

// The new text is first staged beside the mapfile, under its name with ".new-" and the process ID
// added. The saves run inside this process, so getpid() gives the test that same name.
TEST_F(MapfileFiles, ASaveReplacesTheMapfileWholeOrNotAtAll) {
    std::string error;
    ASSERT_TRUE(rescue::save_mapfile(path, "first\n", error)) << error;
    ASSERT_TRUE(rescue::save_mapfile(path, "second\n", error)) << error;
    EXPECT_EQ(test_support::read_file(path), "second\n");
    // The staged copy is gone once it is in place.
    EXPECT_EQ(access((path + ".new-" + std::to_string(getpid())).c_str(), F_OK), -1);

    // A staged name taken by a link pointing elsewhere: the link is
    // replaced, its target never written.
    test_support::write_file(dir.file("victim"), "keep\n");
    // symlink() fails if the name exists, so this assertion also confirms that the earlier saves
    // left no staged copy behind.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), (path + ".new-" + std::to_string(getpid())).c_str()), 0);
    ASSERT_TRUE(rescue::save_mapfile(path, "third\n", error)) << error;
    EXPECT_EQ(test_support::read_file(dir.file("victim")), "keep\n");
    EXPECT_EQ(test_support::read_file(path), "third\n");

    // Where nothing can be written, the old mapfile stays as it was.
    EXPECT_FALSE(rescue::save_mapfile(dir.file("missing/disk.map"), "fourth\n", error));
    EXPECT_EQ(error, "cannot write the mapfile beside " + dir.file("missing/disk.map") + ": No such file or directory");
    // Root may write into a directory whatever its mode, so this part would prove nothing when run
    // as root.
    if (geteuid() != 0) {
        // It is the directory's write permission that matters, since the staged copy has to be
        // created in it; the mode of the mapfile is left alone.
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        EXPECT_FALSE(rescue::save_mapfile(path, "fourth\n", error));
        EXPECT_NE(error.find("cannot write the mapfile beside " + path), std::string::npos) << error;
        // Write permission is given back so that the directory's contents can be changed and
        // removed again.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(test_support::read_file(path), "third\n");
    }
}

}  // namespace
