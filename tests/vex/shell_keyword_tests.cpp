// SPDX-License-Identifier: MIT
// The keyword table and its lookup by bisection, each short keyword doing
// what its long form does, and the long keywords typed at the prompt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>

#include "tests/vex/vex_run.h"
#include "vex/shell/settings.h"

namespace {

TEST(KeywordTable, HoldsEveryKeywordOnceInByteOrder) {
    EXPECT_EQ(KEYWORD_COUNT, 111);
    EXPECT_STREQ(keyword_table[0].text, "a");
    std::set<std::string> seen;
    for (int row = 1; row < KEYWORD_COUNT; ++row) {
        EXPECT_LT(std::strcmp(keyword_table[row - 1].text, keyword_table[row].text), 0)
            << keyword_table[row - 1].text << " before " << keyword_table[row].text;
        seen.insert(keyword_table[row].text);
    }
    EXPECT_EQ(seen.size(), 110u);
}

TEST(KeywordTable, BisectionFindsEveryRow) {
    for (int row = 1; row < KEYWORD_COUNT; ++row) EXPECT_EQ(find_keyword(keyword_table[row].text), row);
}

TEST(KeywordTable, WordsThatAreNoKeyword) {
    for (const char* word : {"a", "", "rea", "reads", "zzzz", "READ", "0", "format.", "idoffx", "~"}) {
        EXPECT_EQ(find_keyword(word), 0) << word;
    }
}

// Each short keyword does what its long form does: typed at the prompt,
// the same text on the console, the same run summary and the same commands
// given to the board.
struct AliasCase {
    const char* label;
    const char* short_line;
    const char* long_line;
};

class KeywordAlias : public testing::TestWithParam<AliasCase> {
protected:
    struct Outcome {
        std::string printed;
        nlohmann::json commands;
    };

    static Outcome outcome_of(const std::string& line) {
        vex_test::VexRun r;
        test_support::write_file(r.dir.file("bt.txt"), "1,2\n3,4\n");
        const auto result = r.run({}, line + ",es\n");
        return {vex_test::printed_by_line(result.output, 1, line + ",es"), vex_test::sim_json(r, {"info"})["commands"]};
    }
};

TEST_P(KeywordAlias, DoesWhatItsLongFormDoes) {
    const AliasCase& c = GetParam();
    const Outcome short_form = outcome_of(c.short_line);
    const Outcome long_form = outcome_of(c.long_line);
    EXPECT_EQ(short_form.printed, long_form.printed);
    EXPECT_EQ(short_form.commands, long_form.commands);
    EXPECT_EQ(short_form.printed.find("Un-recognized"), std::string::npos) << short_form.printed;
}

// Reports at errors only, so a controller command prints what it found,
// not its own name.
INSTANTIATE_TEST_SUITE_P(Keywords, KeywordAlias,
                         testing::Values(AliasCase{"Blocks", "logerr,b:2,r,b", "logerr,blocks:2,r,blocks"},
                                         AliasCase{"BadTracks", "bt:bt.txt,btlist", "bad.tracks:bt.txt,btlist"},
                                         AliasCase{"Compare", "pat:1,w,r,cmp", "pat:1,w,r,compare"},
                                         AliasCase{"Drive", "d:1,d", "drive:1,drive"},
                                         AliasCase{"DisableRetries", "dr,list", "disable.retries,list"},
                                         AliasCase{"Dump", "pat:3,du", "pat:3,dump"},
                                         AliasCase{"FormatBadTrack", "logerr,fbt,r", "logerr,format.bad.track,r"},
                                         AliasCase{"FormatTrack", "logerr,ft,r", "logerr,format.track,r"},
                                         AliasCase{"FormatDrive", "cyl:4,fd", "cyl:4,format.drive"},
                                         AliasCase{"Interleave", "i:3,i", "interleave:3,interleave"},
                                         AliasCase{"Offset", "o:5,o", "offset:5,offset"},
                                         AliasCase{"Pattern", "pat:2,du", "pattern:2,du"},
                                         AliasCase{"Data", "v", "data"}, AliasCase{"Read", "logerr,r", "logerr,read"},
                                         AliasCase{"ReadLong", "logerr,rl", "logerr,read.long"},
                                         AliasCase{"ReadVerify", "logerr,rv", "logerr,read.verify"},
                                         AliasCase{"Recal", "logerr,recal", "logerr,recalibrate"},
                                         AliasCase{"TrackZero", "logerr,t0", "logerr,recalibrate"},
                                         AliasCase{"Seek", "logerr,sk:3", "logerr,seek:3"},
                                         AliasCase{"Write", "logerr,pat:1,w", "logerr,pat:1,write"},
                                         AliasCase{"WriteLong", "logerr,wl", "logerr,write.long"}),
                         [](const testing::TestParamInfo<AliasCase>& info) { return std::string(info.param.label); });

// The keywords with a "." sort before the letters ("format.bad.track" <
// "format.drive" < "format.track" < "ft"); typed at the prompt, each does
// its own command, as the operator sees it.
struct TypedCase {
    const char* line;
    const char* printed;  // what the line prints between its echo and its end
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.line; }

class DottedKeyword : public testing::TestWithParam<TypedCase> {};

TEST_P(DottedKeyword, TypedAtThePromptDoesItsCommand) {
    const TypedCase& c = GetParam();
    vex_test::VexRun r;
    test_support::write_file(r.dir.file("bt.txt"), "1,2\n3,4\n");
    const auto result = r.run({}, std::string(c.line) + "\n");
    EXPECT_EQ(vex_test::printed_by_line(result.output, 1, c.line), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, DottedKeyword,
    testing::Values(
        // Both format the track under the name format.track; only the first
        // marks its sectors bad, which the read then meets.
        TypedCase{"format.bad.track,r",
                  "format.track\n512 Data Bytes Written\nr\n512 Data Bytes Read\n"
                  "r ERROR at C:  0 S: 1 H:0 - Bad-Block \n"},
        TypedCase{"format.track,r", "format.track\n512 Data Bytes Written\nr\n512 Data Bytes Read\n"},
        // Every track of 4 cylinders of 9 heads.
        TypedCase{"cyl:4,format.drive", "...................................."},
        TypedCase{"read.long", "read.long\n519 Data Bytes Read\n"},
        TypedCase{"write.long", "write.long\n519 Data Bytes Written\n"}, TypedCase{"read.verify", "read.verify\n"},
        TypedCase{"bad.tracks:bt.txt,btlist", "Bad Tracks\n\n  C:001  H:2\n  C:003  H:4\n"}));

TEST(DottedKeyword, DisableRetriesTurnsRetriesOff) {
    vex_test::VexRun r;
    const auto result = r.run({}, "er,disable.retries,list\n");
    const std::string printed = vex_test::printed_by_line(result.output, 1, "er,disable.retries,list");
    EXPECT_NE(printed.find("\nRetries Disabled\n"), std::string::npos) << printed;
}

}  // namespace
