// SPDX-License-Identifier: MIT
// What the three ESDI utilities do alike around their menus, one row per
// utility: keys outside the menu are ignored, Ctrl-C or the end of input
// at either prompt ends the run, and a board that never answers is
// reported instead of waited for.
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/esdi/esdi_pages.h"

namespace {

using esdi_test::EsdiMachine;
using esdi_test::HIT_ANY_KEY;
using esdi_test::NO_ANSWER;
using esdi_test::page;
using esdi_test::Page;

// The commands the board was given, by opcode ("0xec": 1).
using Commands = std::map<std::string, int>;

struct Utility {
    const char* program;
    Page menu;
    std::string ignored;  // keys outside the menu
    char choice;          // a key of the menu, which shows
    Page after_choice;    // this and waits for a key
    char acting;          // a key that would give the board a command if it were read
    Commands at_menu;     // what the board has been given when the first menu waits
    Commands after;       // and when `choice` has been done
    // Keys given to a board that never answers, and the pages they show.
    std::string stuck_keys;
    std::vector<std::pair<std::size_t, Page>> stuck_pages;
};

void PrintTo(const Utility& u, std::ostream* os) { *os << u.program; }

// The menu with `key` echoed and the board's silence reported under it.
template <typename MenuThen>
Page no_answer_after(MenuThen menu_then, char key) {
    return menu_then(key, {"", NO_ANSWER, "", HIT_ANY_KEY});
}

std::vector<Utility> utilities() {
    namespace cfg = esdi_test::esdicfg;
    namespace xcmd = esdi_test::esdixcmd;
    namespace test = esdi_test::esditest;
    // esdicfg reads the configuration block before each menu; a board that
    // does not answer is reported in place of the menu, and nothing goes to
    // the drive.
    const Page cfg_no_answer = page({"", "", NO_ANSWER, "", HIT_ANY_KEY});
    return {
        {"esdicfg",
         page(cfg::MENU),
         "89Aa\r /:",
         '7',
         cfg::factory_listing(),
         '0',
         {{"0xec", 1}},
         {{"0xec", 1}},
         " ",
         {{0, cfg_no_answer}, {1, cfg_no_answer}}},
        // The buffer stays as it was through the commands the board did not
        // take.
        {"esdixcmd",
         page(xcmd::MENU),
         "05A9a\r ",
         '3',
         xcmd::listing({}),
         '4',
         {},
         {},
         "1 2 4 3 ",
         {{1, no_answer_after(xcmd::menu_then, '1')},
          {3, no_answer_after(xcmd::menu_then, '2')},
          {5, no_answer_after(xcmd::menu_then, '4')},
          {7, xcmd::listing({})}}},
        {"esditest",
         page(test::MENU),
         "9A/a\r ",
         '2',
         test::status_shown('2', "0000"),
         '2',
         {},
         {{"0xe0", 1}},
         "1 ",
         {{1, no_answer_after(test::menu_then, '1')}, {2, page(test::MENU)}}},
    };
}

Commands commands_of(const EsdiMachine& m) { return m.info()["commands"].get<Commands>(); }

class EsdiMenu : public ::testing::TestWithParam<Utility> {};

TEST_P(EsdiMenu, KeysOutsideTheMenuDoNothing) {
    const Utility& u = GetParam();
    EsdiMachine m;
    const auto pages = m.pages(u.program, u.ignored + u.choice);
    // Each ignored key is one more wait at the same, unchanged menu; then a
    // page at the choice's key wait, and the last one again at the exit.
    ASSERT_EQ(pages.size(), u.ignored.size() + 3);
    for (std::size_t i = 0; i <= u.ignored.size(); ++i) EXPECT_EQ(pages[i], u.menu) << "after key " << i;
    EXPECT_EQ(pages[u.ignored.size() + 1], u.after_choice);
    EXPECT_EQ(commands_of(m), u.after);
}

TEST_P(EsdiMenu, EndsAtCtrlCOrTheEndOfInputAtEitherPrompt) {
    const Utility& u = GetParam();
    struct Case {
        std::string keys;
        Page last_page;
        Commands commands;
    };
    // Keys after a Ctrl-C must not be read.
    const std::vector<Case> cases = {
        {"", u.menu, u.at_menu},
        {std::string("\x03") + u.acting, u.menu, u.at_menu},
        {std::string(1, u.choice) + "\x03" + u.acting, u.after_choice, u.after},
        {std::string(1, u.choice), u.after_choice, u.after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keys " + ::testing::PrintToString(c.keys));
        EsdiMachine m;
        const test_support::ProgramResult result = m.run(u.program, c.keys);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        const auto pages = esdi_test::pages_of(result.output);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.back(), c.last_page);
        EXPECT_EQ(commands_of(m), c.commands);
    }
}

// The board is asked again at each pass and no command reaches it.
TEST_P(EsdiMenu, BoardThatNeverAnswersIsReported) {
    const Utility& u = GetParam();
    EsdiMachine m;
    m.stop_board_answering();
    const auto pages = m.pages(u.program, u.stuck_keys);
    ASSERT_GT(pages.size(), u.stuck_pages.back().first);
    for (const auto& [index, expected] : u.stuck_pages) EXPECT_EQ(pages[index], expected) << "page " << index;
    EXPECT_EQ(commands_of(m), Commands{});
}

INSTANTIATE_TEST_SUITE_P(Utilities, EsdiMenu, ::testing::ValuesIn(utilities()),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
