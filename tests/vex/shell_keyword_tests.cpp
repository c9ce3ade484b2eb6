// The keyword table and its lookup by bisection, and the long keywords
// typed at the prompt.
#include <gtest/gtest.h>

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

struct Row {
    const char* keyword;
    std::int16_t id;
    std::uint16_t extra;
};

TEST(KeywordTable, IdsAndExtraWords) {
    const Row rows[] = {
        {"b", 1, 0xFFFF},       {"blocks", 1, 0xFFFF},   {"r", 11, 0x20},        {"read", 11, 0x20},
        {"rl", 12, 0x22},       {"read.long", 12, 0x22}, {"t0", 13, 0x10},       {"sk", 14, 0x70},
        {"w", 16, 0x30},        {"write.long", 17, 0x32}, {"ft", 18, 0x50},      {"fbt", 85, 0x50},
        {"format.bad.track", 85, 0x50}, {"correct", 63, 0x08}, {"idc", 67, 0x91}, {"rv", 68, 0x40},
        {"diag", 70, 0x90},     {"lognorm", 8, 1},       {"logall", 8, 2},       {"logerr", 8, 4},
        {"logoff", 8, 0xFFFF},  {"v", 30, 0xFFFF},       {"idoff", 91, 0xFFFF},  {"cvt", 31, 0xFFFF},
        {"format.drive", 47, 0xFFFF}, {"execute", 5, 0xFFFF}, {"es", 73, 0xFFFF}, {"ses", 83, 0xFFFF},
    };
    for (const Row& row : rows) {
        const int found = find_keyword(row.keyword);
        ASSERT_NE(found, 0) << row.keyword;
        EXPECT_EQ(static_cast<std::int16_t>(keyword_table[found].id), row.id) << row.keyword;
        EXPECT_EQ(keyword_table[found].extra, row.extra) << row.keyword;
    }
}

TEST(KeywordTable, NoKeywordHasAnUnusedId) {
    for (int row = 1; row < KEYWORD_COUNT; ++row) {
        const int id = static_cast<int>(keyword_table[row].id);
        EXPECT_TRUE(id >= 1 && id <= 91 && id != 42 && id != 43 && id != 58 && id != 60 && id != 64 && id != 69 &&
                    id != 71)
            << keyword_table[row].text;
    }
}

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
        TypedCase{"write.long", "write.long\n519 Data Bytes Written\n"},
        TypedCase{"read.verify", "read.verify\n"},
        TypedCase{"bad.tracks:bt.txt,btlist", "Bad Tracks\n\n  C:001  H:2\n  C:003  H:4\n"}));

TEST(DottedKeyword, DisableRetriesTurnsRetriesOff) {
    vex_test::VexRun r;
    const auto result = r.run({}, "er,disable.retries,list\n");
    const std::string printed = vex_test::printed_by_line(result.output, 1, "er,disable.retries,list");
    EXPECT_NE(printed.find("\nRetries Disabled\n"), std::string::npos) << printed;
}

}  // namespace
