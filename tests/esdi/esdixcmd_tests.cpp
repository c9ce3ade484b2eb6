// SPDX-License-Identifier: MIT
// esdixcmd from key scripts: the data stack read and write, the buffer
// listing, the configuration read, and its ends.
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/esdi/esdi_run.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::HIT_ANY_KEY;
using esdi_test::page;
using esdi_test::Page;

const std::vector<std::string> MENU = {
    "",
    "  CV4900-XXX EXTRA COMMANDS",
    "",
    "",
    "  READ DATA STACK  --> 1 ... E4",
    "  WRITE DATA STACK --> 2 ... E8",
    "  DUMP BUFFER      --> 3 ... NA",
    "  READ DRIVE CONFIG -> 4 ... EC",
    "",
    "  ENTER CHOICE     -->",
};

Page after_transfer(char key) {
    std::vector<std::string> rows = MENU;
    rows.back() += std::string(" ") + key;
    rows.insert(rows.end(), {"", HIT_ANY_KEY});
    return page(rows);
}

// The listing of 256 words, of which the first are `leading` and the rest
// zero: the screen has scrolled so that the echoed choice is on top.
Page listing(const std::vector<std::uint16_t>& leading) {
    std::vector<std::string> rows = {MENU.back() + " 3"};
    std::string line;
    for (int word = 0; word < 256; ++word) {
        const std::uint16_t value = word < static_cast<int>(leading.size()) ? leading[word] : 0;
        char text[8];
        std::snprintf(text, sizeof text, "%02X %02X ", value >> 8, value & 0xFF);
        line += text;
        if ((word + 1) % 12 == 0 || word == 255) {
            rows.push_back(line.substr(0, line.size() - 1));
            line.clear();
        }
    }
    rows.insert(rows.end(), {"", HIT_ANY_KEY});
    return page(rows);
}

// Words 0 to 9 of the configuration block of a new 4-cylinder, 9-head
// machine, the same words that esdicfg labels.
const std::vector<std::uint16_t> CONFIG_WORDS = {0x004A, 4, 0, 9, 20833, 578, 36, 0x0D, 0x0C, 0};

TEST(Esdixcmd, BufferIsZeroAtStartTwelveWordsToALine) {
    EsdiMachine m;
    const auto pages = m.pages("esdixcmd", "3");
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], listing({}));
    EXPECT_TRUE(m.info()["commands"].empty());
}

TEST(Esdixcmd, ConfigurationReadFillsTheBuffer) {
    EsdiMachine m;
    const auto pages = m.pages("esdixcmd", "4 3 ");
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(pages[1], after_transfer('4'));
    EXPECT_EQ(pages[3], listing(CONFIG_WORDS));
    EXPECT_EQ(m.commands("0xec"), 1);
}

TEST(Esdixcmd, DataStackKeepsABlockFromOneRunToTheNext) {
    EsdiMachine m;
    // The new board's stack is zero; the first run writes the
    // configuration block to it, the second reads it back.
    EXPECT_EQ(m.pages("esdixcmd", "1 3 ").at(3), listing({}));
    const auto written = m.pages("esdixcmd", "4 2 ");
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[3], after_transfer('2'));
    const auto read_back = m.pages("esdixcmd", "1 3 ");
    ASSERT_GE(read_back.size(), 4u);
    EXPECT_EQ(read_back[1], after_transfer('1'));
    EXPECT_EQ(read_back[3], listing(CONFIG_WORDS));
    EXPECT_EQ(m.commands("0xe4"), 2);
    EXPECT_EQ(m.commands("0xe8"), 1);
}

TEST(Esdixcmd, ReadShowAndWriteBackTheSameBlock) {
    EsdiMachine m;
    m.pages("esdixcmd", "4 2 ");
    const auto pages = m.pages("esdixcmd", "1 3 2 1 3 ");
    ASSERT_GE(pages.size(), 10u);
    EXPECT_EQ(pages[3], listing(CONFIG_WORDS));
    EXPECT_EQ(pages[5], after_transfer('2'));
    EXPECT_EQ(pages[9], listing(CONFIG_WORDS));
}

TEST(Esdixcmd, KeysOutsideTheMenuDoNothing) {
    const std::string ignored = "05A9a\r ";
    EsdiMachine m;
    const auto pages = m.pages("esdixcmd", ignored + "3");
    ASSERT_EQ(pages.size(), ignored.size() + 3);
    for (std::size_t i = 0; i <= ignored.size(); ++i) EXPECT_EQ(pages[i], page(MENU)) << "after key " << i;
    EXPECT_EQ(pages[ignored.size() + 1], listing({}));
    EXPECT_TRUE(m.info()["commands"].empty());
}

TEST(Esdixcmd, EndsAtCtrlCOrTheEndOfInputAtEitherPrompt) {
    struct Case {
        std::string keys;
        Page last_page;
    };
    // Keys after a Ctrl-C must not be read.
    const std::vector<Case> cases = {
        {"", page(MENU)},
        {"\x03"
         "4",
         page(MENU)},
        {"3\x03"
         "4",
         listing({})},
        {"3", listing({})},
    };
    for (const Case& c : cases) {
        EsdiMachine m;
        const test_support::ProgramResult result = m.run("esdixcmd", c.keys);
        EXPECT_EQ(result.exit_status, 0) << "keys " << ::testing::PrintToString(c.keys);
        const auto pages = esdi_test::pages_of(result.output);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.back(), c.last_page) << "keys " << ::testing::PrintToString(c.keys);
        EXPECT_TRUE(m.info()["commands"].empty());
    }
}

TEST(Esdixcmd, BoardThatStopsAnsweringIsReportedAndTheBufferKept) {
    EsdiMachine m;
    m.stop_board_answering();
    const auto pages = m.pages("esdixcmd", "1 2 4 3 ");
    ASSERT_GE(pages.size(), 8u);
    for (int choice = 0; choice < 3; ++choice) {
        std::vector<std::string> rows = MENU;
        rows.back() += std::string(" ") + "124"[choice];
        rows.insert(rows.end(), {"", esdi_test::NO_ANSWER, "", HIT_ANY_KEY});
        EXPECT_EQ(pages[static_cast<std::size_t>(2 * choice + 1)], page(rows));
    }
    EXPECT_EQ(pages[7], listing({}));
}

}  // namespace
