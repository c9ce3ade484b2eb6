// SPDX-License-Identifier: MIT
// esdicfg from key scripts: the sectors-per-track setting through the
// drive's sector length, and the configuration listing.
#include <gtest/gtest.h>

#include "tests/esdi/esdi_pages.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::HIT_ANY_KEY;
using esdi_test::page;
using esdi_test::esdicfg::config_listing;
using esdi_test::esdicfg::factory_listing;
using esdi_test::esdicfg::MENU;
using esdi_test::esdicfg::menu_then;

TEST(Esdicfg, ConfigurationKeyListsTheBlockAndSendsNothingToTheDrive) {
    EsdiMachine m;
    const auto pages = m.pages("esdicfg", "7 ");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], factory_listing());
    EXPECT_EQ(pages[2], page(MENU));
    EXPECT_EQ(m.commands("0xe0"), 0);
    // The block is read before each menu: two passes began.
    EXPECT_EQ(m.commands("0xec"), 2);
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

}  // namespace
