// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "velta/velta.h"

namespace velta {
namespace {

// Checks how far back is_recent_error looks for the current track in the error list. The test
// fills the global error_list, sets the failing track in transfer and compares the answer, so both
// globals must be set before the call. A match needs the same cylinder and head.
struct RecentCase {
    const char* name;
    int recorded;  // tracks in the list, cylinder i head 0 as entry i
    int cylinder;  // the failing track
    int head;
    bool recent;
};

class RecentErrorTest : public testing::TestWithParam<RecentCase> {};

TEST_P(RecentErrorTest, LooksBackSixteenEntries) {
    const RecentCase& c = GetParam();
    // Starts from a fresh list, since error_list is global and would otherwise keep entries from
    // the case before.
    error_list = ErrorList{};
    for (int entry = 1; entry <= c.recorded; ++entry) {
        error_list.entries[entry] = ErrorEntry{static_cast<std::int16_t>(entry), 0};
    }
    // The next free entry bounds the search from above. With 20 recorded it is 21, so the sixteen
    // entries looked at are 5 to 20: cylinder 5 is found and cylinder 4 is not.
    error_list.next_error_entry = static_cast<std::int16_t>(c.recorded + 1);
    transfer.current_cylinder = static_cast<std::int16_t>(c.cylinder);
    transfer.current_head = static_cast<std::int16_t>(c.head);
    EXPECT_EQ(is_recent_error(), c.recent);
}

INSTANTIATE_TEST_SUITE_P(Lists, RecentErrorTest,
                         testing::Values(RecentCase{"EmptyList", 0, 0, 0, false},
                                         RecentCase{"LastEntry", 20, 20, 0, true},
                                         RecentCase{"SixteenthFromTheEnd", 20, 5, 0, true},
                                         RecentCase{"SeventeenthFromTheEnd", 20, 4, 0, false},
                                         RecentCase{"OtherHeadOfARecentCylinder", 20, 20, 1, false},
                                         RecentCase{"ShortListFirstEntry", 3, 1, 0, true},
                                         // Entry 0 is never used and never compared.
                                         RecentCase{"EntryZeroIgnored", 3, 0, 0, false}),
                         [](const testing::TestParamInfo<RecentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
