// SPDX-License-Identifier: MIT
// esdixcmd from key scripts: the data stack read and write, the buffer
// listing and the configuration read.
#include <gtest/gtest.h>

#include "tests/esdi/esdi_pages.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::page;
using esdi_test::esdixcmd::after_transfer;
using esdi_test::esdixcmd::CONFIG_WORDS;
using esdi_test::esdixcmd::listing;
using esdi_test::esdixcmd::MENU;

// The empty command list shows that neither starting the program nor listing the buffer gives the
// board a command.
TEST(Esdixcmd, BufferIsZeroAtStartTwelveWordsToALine) {
    EsdiMachine m;
    const auto pages = m.pages("esdixcmd", "3");
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], listing({}));
    EXPECT_TRUE(m.info()["commands"].empty());
}

// With a space after each choice, the page of choice n, counted from zero, is at index 2n + 1: the
// read is on page 1 and the listing on page 3.
TEST(Esdixcmd, ConfigurationReadFillsTheBuffer) {
    EsdiMachine m;
    const auto pages = m.pages("esdixcmd", "4 3 ");
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(pages[1], after_transfer('4'));
    EXPECT_EQ(pages[3], listing(CONFIG_WORDS));
    EXPECT_EQ(m.commands("0xec"), 1);
}

// Each run starts with a zero buffer, so the words listed by the last run can only have come from
// the board. The command counts add up over all three runs on the same machine, giving two 0xe4
// and one 0xe8.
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

// The first run only fills the stack. In the second, the block is listed before it is written
// back, so the final read on page 9 would show it if listing had changed the buffer.
TEST(Esdixcmd, ReadShowAndWriteBackTheSameBlock) {
    EsdiMachine m;
    m.pages("esdixcmd", "4 2 ");
    const auto pages = m.pages("esdixcmd", "1 3 2 1 3 ");
    ASSERT_GE(pages.size(), 10u);
    EXPECT_EQ(pages[3], listing(CONFIG_WORDS));
    EXPECT_EQ(pages[5], after_transfer('2'));
    EXPECT_EQ(pages[9], listing(CONFIG_WORDS));
}

}  // namespace
