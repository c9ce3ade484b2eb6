// SPDX-License-Identifier: MIT
// esdicfg from key scripts: its menu, the sectors-per-track setting through
// the drive's sector length, the configuration listing, and its ends.
#include <gtest/gtest.h>

#include "tests/esdi/esdi_run.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::HIT_ANY_KEY;
using esdi_test::page;
using esdi_test::Page;

const std::vector<std::string> MENU = {
    "",
    "CV4900-KAS ESDI CONFIGURATION",
    "",
    "",
    "  30 SPT            --> 0",
    "  31 SPT            --> 1",
    "  32 SPT            --> 2",
    "  33 SPT            --> 3",
    "  34 SPT            --> 4",
    "  35 SPT            --> 5",
    "  36 SPT            --> 6",
    "  CONFIGURATION     --> 7     ENTER CHOICE -->",
};

// The menu with `key` echoed and the rows that follow it.
Page menu_then(const std::string& key, const std::vector<std::string>& rows) {
    std::vector<std::string> all = MENU;
    all.back() += key;
    all.insert(all.end(), rows.begin(), rows.end());
    return page(all);
}

// The listing of the block on a new 4-cylinder, 9-head machine whose
// 20833-byte tracks carry `sectors` sectors of `sector_bytes` each.
Page config_listing(const std::string& sector_bytes, const std::string& sectors, const std::string& gap) {
    return menu_then("", {
                             "",
                             "GENERAL CONFIG = 00 4A",
                             "FIXED CYLINDERS = 00 04",
                             "REMOV CYLINDERS = 00 00",
                             "NUMBER HEADS = 00 09",
                             "BYTES/TRACK = 51 61",
                             "BYTES/SECTOR = " + sector_bytes,
                             "SECTORS/TRACK = " + sectors,
                             "INTER SECTOR GAP = " + gap,
                             "PLO SYNC FIELD = 00 0C",
                             "VENDOR STATUS WORDS = 00 00",
                             "",
                             HIT_ANY_KEY,
                         });
}

TEST(Esdicfg, ConfigurationKeyListsTheBlockAndSendsNothingToTheDrive) {
    EsdiMachine m;
    const auto pages = m.pages("esdicfg", "7 ");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], config_listing("02 42", "00 24", "00 0D"));
    EXPECT_EQ(pages[2], page(MENU));
    EXPECT_EQ(m.commands("0xe0"), 0);
    // The block is read before each menu: two passes began.
    EXPECT_EQ(m.commands("0xec"), 2);
}

TEST(Esdicfg, KeysOutsideTheMenuDoNothing) {
    // Each ignored key is one more wait at the same, unchanged menu.
    const std::vector<std::string> ignored = {"8", "9", "A", "a", "\r", " ", "/", ":"};
    EsdiMachine m;
    std::string keys;
    for (const auto& key : ignored) keys += key;
    const auto pages = m.pages("esdicfg", keys + "7");
    // A page at every key wait, and the last one again at the exit.
    ASSERT_EQ(pages.size(), ignored.size() + 3);
    for (std::size_t i = 0; i <= ignored.size(); ++i) EXPECT_EQ(pages[i], page(MENU)) << "after key " << i;
    EXPECT_EQ(pages[ignored.size() + 1], config_listing("02 42", "00 24", "00 0D"));
    EXPECT_EQ(m.commands("0xe0"), 0);
    EXPECT_EQ(m.commands("0xec"), 1);
}

// The track holds 20833 unformatted bytes (0x5161); each key divides them
// among its sectors and the drive takes the quotient as its sector length,
// so the board lays that many slots on a track.
struct SectorsCase {
    char key;
    int sector_bytes;
    std::string listed_bytes;
    std::string listed_sectors;
    std::string listed_gap;
};

class EsdicfgSectorsPerTrack : public ::testing::TestWithParam<SectorsCase> {};

TEST_P(EsdicfgSectorsPerTrack, SetsTheSectorLengthAndTheNextListingShowsIt) {
    const SectorsCase& c = GetParam();
    EsdiMachine m;
    const auto pages = m.pages("esdicfg", std::string(1, c.key) + " 7 ");
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(pages[1], menu_then(std::string(" ") + c.key, {"", " STATUS  = 50", "", HIT_ANY_KEY}));
    EXPECT_EQ(pages[3], config_listing(c.listed_bytes, c.listed_sectors, c.listed_gap));
    EXPECT_EQ(m.info()["bytes_per_sector"], c.sector_bytes);
    EXPECT_EQ(m.commands("0xe0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, EsdicfgSectorsPerTrack,
                         ::testing::Values(
                             // 20833 / 30 = 694: command word 0x92B6, 0x92 to 0x1F5 and 0xB6 to 0x1F4.
                             SectorsCase{'0', 694, "02 B6", "00 1E", "00 81"},
                             SectorsCase{'3', 631, "02 77", "00 21", "00 42"},
                             // 20833 / 36 = 578: command word 0x9242.
                             SectorsCase{'6', 578, "02 42", "00 24", "00 0D"}));

TEST(Esdicfg, EndsAtCtrlCOrTheEndOfInputAtEitherPrompt) {
    struct Case {
        std::string keys;
        Page last_page;
    };
    // Keys after a Ctrl-C must not be read.
    const std::vector<Case> cases = {
        {"", page(MENU)},
        {"\x03"
         "7",
         page(MENU)},
        {"7\x03"
         "0",
         config_listing("02 42", "00 24", "00 0D")},
        {"7", config_listing("02 42", "00 24", "00 0D")},
    };
    for (const Case& c : cases) {
        EsdiMachine m;
        const test_support::ProgramResult result = m.run("esdicfg", c.keys);
        EXPECT_EQ(result.exit_status, 0) << "keys " << ::testing::PrintToString(c.keys);
        const auto pages = esdi_test::pages_of(result.output);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.back(), c.last_page) << "keys " << ::testing::PrintToString(c.keys);
        EXPECT_EQ(m.commands("0xe0"), 0);
    }
}

TEST(Esdicfg, BoardThatStopsAnsweringIsReportedInsteadOfTheMenu) {
    EsdiMachine m;
    m.stop_board_answering();
    const auto pages = m.pages("esdicfg", " ");
    ASSERT_GE(pages.size(), 2u);
    const Page reported = page({"", "", esdi_test::NO_ANSWER, "", HIT_ANY_KEY});
    EXPECT_EQ(pages[0], reported);
    // The next pass asks the board again, and nothing goes to the drive.
    EXPECT_EQ(pages[1], reported);
    EXPECT_EQ(m.commands("0xe0"), 0);
}

}  // namespace
