// SPDX-License-Identifier: MIT
// esditest from key scripts: each of the nine ESDI commands with the
// drive's status word.
#include <gtest/gtest.h>

#include "tests/esdi/esdi_pages.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::page;
using esdi_test::esditest::MENU;
using esdi_test::esditest::status_shown;

// The drive's answer to each command word (opcode in the top four bits, no
// parameter). Request configuration with parameter 0 returns the general
// configuration word; opcode 4 is not an ESDI command and is answered as
// invalid.
struct CommandCase {
    char key;
    // Compared as screen text, so it must be four uppercase hex digits with leading zeros, such as
    // "004A".
    std::string status;
};

class EsditestCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(EsditestCommand, ShowsTheDrivesStatusWord) {
    const CommandCase& c = GetParam();
    EsdiMachine m;
    const auto pages = m.pages("esditest", std::string(1, c.key) + " ");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0], page(MENU));
    EXPECT_EQ(pages[1], status_shown(c.key, c.status));
    EXPECT_EQ(pages[2], page(MENU));
    EXPECT_EQ(m.commands("0xe0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, EsditestCommand,
                         ::testing::Values(CommandCase{'0', "0000"}, CommandCase{'1', "0000"}, CommandCase{'2', "0000"},
                                           CommandCase{'3', "004A"}, CommandCase{'4', "0001"}, CommandCase{'5', "0000"},
                                           CommandCase{'6', "0000"}, CommandCase{'7', "0000"},
                                           CommandCase{'8', "0000"}));

}  // namespace
