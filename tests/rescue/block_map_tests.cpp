// SPDX-License-Identifier: MIT
// The map of the drive's sectors: changes keep it the fewest blocks, with
// the totals and areas per status right, and the searches the phases make
// find the stretches they must.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <vector>

#include "rescue/rescue.h"

namespace rescue {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of Block.
// A failed comparison then shows the sectors and the status character instead of raw bytes.
void PrintTo(const Block& b, std::ostream* out) {
    *out << "{" << b.first << ", " << b.count << ", '" << static_cast<char>(b.status) << "'}";
}
}  // namespace rescue

namespace {

using rescue::Block;
using rescue::BlockMap;
using rescue::Status;

constexpr Status T = Status::NonTried;
constexpr Status N = Status::NonTrimmed;
constexpr Status S = Status::NonScraped;
constexpr Status B = Status::BadSector;
constexpr Status F = Status::Finished;

struct Change {
    std::uint64_t first;
    std::uint64_t count;
    Status status;
};

// The changes are applied in the order listed; `blocks` is the complete map expected afterwards,
// not just the blocks that were touched.
struct MapCase {
    const char* name;
    std::vector<Change> changes;
    std::vector<Block> blocks;  // on a map of 100 sectors
};

class BlockMapChanges : public ::testing::TestWithParam<MapCase> {};

// Every case starts from a fresh map, which is a single non-tried block. In "over several blocks"
// the last change covers sectors 12 to 31: it cuts the finished block at 10 down to 2 sectors,
// swallows the bad block at 20 and leaves sectors 32 to 34 of the block at 30.
TEST_P(BlockMapChanges, LeaveTheFewestBlocks) {
    BlockMap map(100);
    for (const Change& c : GetParam().changes) map.set(c.first, c.count, c.status);
    EXPECT_EQ(map.blocks(), GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMapChanges,
    ::testing::Values(
        MapCase{"untouched", {}, {{0, 100, T}}}, MapCase{"inside", {{10, 5, F}}, {{0, 10, T}, {10, 5, F}, {15, 85, T}}},
        MapCase{"at the start and the end", {{0, 10, F}, {90, 10, B}}, {{0, 10, F}, {10, 80, T}, {90, 10, B}}},
        MapCase{"neighbours joined", {{10, 5, F}, {15, 5, F}, {5, 5, F}}, {{0, 5, T}, {5, 15, F}, {20, 80, T}}},
        MapCase{
            "a gap filled joins three", {{10, 5, F}, {20, 5, F}, {15, 5, F}}, {{0, 10, T}, {10, 15, F}, {25, 75, T}}},
        MapCase{"over several blocks",
                {{10, 5, F}, {20, 5, B}, {30, 5, N}, {12, 20, S}},
                {{0, 10, T}, {10, 2, F}, {12, 20, S}, {32, 3, N}, {35, 65, T}}},
        MapCase{"the whole drive", {{10, 5, F}, {0, 100, B}}, {{0, 100, B}}},
        MapCase{"past the end is cut", {{95, 50, F}}, {{0, 95, T}, {95, 5, F}}},
        MapCase{"nothing changes nothing", {{10, 0, F}, {100, 5, F}}, {{0, 100, T}}},
        MapCase{"back to what it was", {{10, 5, F}, {10, 5, T}}, {{0, 100, T}}}),
    [](const ::testing::TestParamInfo<MapCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a test name, so the spaces of
        // the case names are replaced. Names must still differ after that.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The seed is fixed, so a failure repeats at the same step. A change may run past the end: 20
// sectors from 295 would reach 315, and both the map and the array must stop at 300.
TEST(BlockMap, TotalsAndAreasFollowEveryChange) {
    // Random changes against a plain array of statuses.
    constexpr std::uint64_t SECTORS = 300;
    BlockMap map(SECTORS);
    std::vector<Status> plain(SECTORS, T);
    std::mt19937 rng(29);
    const Status all[] = {T, N, S, B, F};
    for (int step = 0; step < 2000; ++step) {
        const std::uint64_t first = rng() % SECTORS;
        const std::uint64_t count = 1 + rng() % 20;
        const Status status = all[rng() % 5];
        map.set(first, count, status);
        for (std::uint64_t i = first; i < std::min(SECTORS, first + count); ++i) plain[i] = status;
        for (Status s : all) {
            std::uint64_t total = 0, areas = 0;
            for (std::uint64_t i = 0; i < SECTORS; ++i) {
                total += plain[i] == s;
                // An area begins where a sector has the status and the one before it does not, or
                // at sector 0. For T T F T this counts two areas of T and a total of 3.
                areas += plain[i] == s && (i == 0 || plain[i - 1] != s);
            }
            ASSERT_EQ(map.total(s), total) << "step " << step;
            ASSERT_EQ(map.areas(s), areas) << "step " << step;
        }
        const std::uint64_t probe = rng() % SECTORS;
        ASSERT_EQ(map.status_of(probe), plain[probe]);
    }
    const std::vector<Block> blocks = map.blocks();
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        // Blocks must touch without gap or overlap, and neighbours must differ in status, or they
        // should have been joined.
        EXPECT_EQ(blocks[i].first, blocks[i - 1].end());
        EXPECT_NE(blocks[i].status, blocks[i - 1].status);
    }
}

// The forward search includes the position itself and the backward one excludes it: from 50
// backwards the block at 10 is found, not the one starting at 50. A block holding the position is
// cut there, so 15 forwards gives sectors 15 to 19 and 55 backwards gives 50 to 54.
TEST(BlockMap, SearchesForwardsAndBackwardsCutAtThePosition) {
    BlockMap map(100);
    map.set(0, 100, F);
    map.set(10, 10, B);
    map.set(50, 10, B);
    struct Search {
        bool forwards;
        std::uint64_t at;
        std::optional<Block> found;
    };
    const Search searches[] = {
        {true, 0, Block{10, 10, B}},   {true, 15, Block{15, 5, B}},    {true, 20, Block{50, 10, B}},
        {true, 60, std::nullopt},      {false, 100, Block{50, 10, B}}, {false, 55, Block{50, 5, B}},
        {false, 50, Block{10, 10, B}}, {false, 10, std::nullopt},
    };
    for (const Search& s : searches) {
        const auto found = s.forwards ? map.next(s.at, B) : map.previous(s.at, B);
        EXPECT_EQ(found, s.found) << (s.forwards ? "next from " : "previous before ") << s.at;
    }
}

}  // namespace
