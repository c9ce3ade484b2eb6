// SPDX-License-Identifier: MIT
// esditest from key scripts: each of the nine ESDI commands with the
// drive's status word, the keys it ignores, and its ends.
#include <gtest/gtest.h>

#include "tests/esdi/esdi_run.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::HIT_ANY_KEY;
using esdi_test::page;
using esdi_test::Page;

const std::vector<std::string> MENU = {
    "",
    "0-KAS ESDI CONTROLLER/DRIVE TESTER",
    "",
    "",
    "  SEEK TO CYL 0  --> 0",
    "  RECAL          --> 1",
    "  REQUEST STATUS --> 2",
    "  REQUEST CONFIG --> 3",
    "  ILLEGAL        --> 4",
    "  RESET ATTENTION--> 5",
    "  DATA STR OFFSET--> 6",
    "  TRACK OFFSET   --> 7",
    "  DIAGNOSTIC     --> 8",
    "",
    "  ENTER CHOICE -->",
};

Page menu_then(char key, const std::vector<std::string>& rows) {
    std::vector<std::string> all = MENU;
    all.back() += std::string(" ") + key;
    all.insert(all.end(), rows.begin(), rows.end());
    return page(all);
}

// The drive's answer to each command word (opcode in the top four bits, no
// parameter). Request configuration with parameter 0 returns the general
// configuration word; opcode 4 is not an ESDI command and is answered as
// invalid.
struct CommandCase {
    char key;
    std::string status;
};

class EsditestCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(EsditestCommand, ShowsTheDrivesStatusWord) {
    const CommandCase& c = GetParam();
    EsdiMachine m;
    const auto pages = m.pages("esditest", std::string(1, c.key) + " ");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], menu_then(c.key, {"", " ESDI 16 BIT STATUS = " + c.status, "", HIT_ANY_KEY}));
    EXPECT_EQ(pages[2], page(MENU));
    EXPECT_EQ(m.commands("0xe0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, EsditestCommand,
                         ::testing::Values(CommandCase{'0', "0000"}, CommandCase{'1', "0000"}, CommandCase{'2', "0000"},
                                           CommandCase{'3', "004A"}, CommandCase{'4', "0001"}, CommandCase{'5', "0000"},
                                           CommandCase{'6', "0000"}, CommandCase{'7', "0000"},
                                           CommandCase{'8', "0000"}));

TEST(Esditest, KeysOutsideTheMenuDoNothing) {
    const std::string ignored = "9A/a\r ";
    EsdiMachine m;
    const auto pages = m.pages("esditest", ignored + "2");
    ASSERT_EQ(pages.size(), ignored.size() + 3);
    for (std::size_t i = 0; i <= ignored.size(); ++i) EXPECT_EQ(pages[i], page(MENU)) << "after key " << i;
    EXPECT_EQ(pages[ignored.size() + 1], menu_then('2', {"", " ESDI 16 BIT STATUS = 0000", "", HIT_ANY_KEY}));
    EXPECT_EQ(m.commands("0xe0"), 1);
}

TEST(Esditest, EndsAtCtrlCOrTheEndOfInputAtEitherPrompt) {
    struct Case {
        std::string keys;
        Page last_page;
        int commands;
    };
    const Page status_shown = menu_then('2', {"", " ESDI 16 BIT STATUS = 0000", "", HIT_ANY_KEY});
    // Keys after a Ctrl-C must not be read.
    const std::vector<Case> cases = {
        {"", page(MENU), 0},
        {"\x03"
         "2",
         page(MENU), 0},
        {"2\x03"
         "2",
         status_shown, 1},
        {"2", status_shown, 1},
    };
    for (const Case& c : cases) {
        EsdiMachine m;
        const test_support::ProgramResult result = m.run("esditest", c.keys);
        EXPECT_EQ(result.exit_status, 0) << "keys " << ::testing::PrintToString(c.keys);
        const auto pages = esdi_test::pages_of(result.output);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.back(), c.last_page) << "keys " << ::testing::PrintToString(c.keys);
        EXPECT_EQ(m.commands("0xe0"), c.commands);
    }
}

TEST(Esditest, BoardThatStaysBusyIsReportedWithoutAStatusWord) {
    EsdiMachine m;
    m.stop_board_answering();
    const auto pages = m.pages("esditest", "1 ");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[1], menu_then('1', {"", esdi_test::NO_ANSWER, "", HIT_ANY_KEY}));
    EXPECT_EQ(pages[2], page(MENU));
}

}  // namespace
