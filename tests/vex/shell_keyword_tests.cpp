// The keyword table and its lookup by bisection.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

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
    // "." sorts before the letters.
    EXPECT_LT(std::strcmp("format.bad.track", "format.drive"), 0);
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

}  // namespace
