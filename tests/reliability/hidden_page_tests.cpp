// SPDX-License-Identifier: MIT
// A terminal too small for the page shows a notice of the size needed; a
// key typed then must not act on the page nobody sees (one Enter at velta's
// hidden menu started a format, a hidden "2" in esditest sent a drive
// command). Each program is run twice on a terminal (tmux): shrunk at its
// menu and grown again, once with a key typed blind in between; the board
// must be given the same commands both times, and a key typed once the
// page is back acts as usual.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/terminal_session.h"

namespace {

using test_support::TerminalSession;

struct HiddenCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string before;      // tmux keys that bring the program to its menu
    std::string ready;       // on the screen once they are taken
    std::string blind;       // the key typed while the page is hidden
    std::string after;       // a key typed once the page is back
    std::string after_text;  // on the screen once that key acted
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenPage : public testing::TestWithParam<HiddenCase> {
protected:
    void SetUp() override {
        if (!TerminalSession::available()) GTEST_SKIP() << "tmux is not installed";
    }

    nlohmann::json commands_of_a_run(bool type_blind) const {
        const HiddenCase& c = GetParam();
        const test_support::TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
        TerminalSession session(c.program, c.args, {"CV4900_MACHINE=" + machine});
        if (!c.before.empty()) session.keys(c.before);
        EXPECT_TRUE(session.shows(c.ready)) << session.screen();
        session.resize(60, 20);
        EXPECT_TRUE(session.shows("This program needs 80x25; the terminal is 60x20.")) << session.screen();
        if (type_blind) {
            session.keys(c.blind);
            // The program tells the key was dropped with a bell.
            EXPECT_TRUE(session.rang_bell()) << session.screen();
        }
        session.resize(80, 25);
        EXPECT_TRUE(session.shows(c.ready)) << session.screen();
        session.keys(c.after);
        EXPECT_TRUE(session.shows(c.after_text)) << session.screen();
        session.keys("C-c");
        EXPECT_EQ(session.wait_for_exit(), 0) << session.screen();
        return commands_in_journal(machine);
    }

    // Each command the board executed, with its task file (an ESDI
    // command's word is in the cylinder registers).
    static nlohmann::json commands_in_journal(const std::string& machine) {
        nlohmann::json commands = nlohmann::json::array();
        std::istringstream lines(test_support::sim_tool(machine, {"--json", "journal"}));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json record = nlohmann::json::parse(line);
            commands.push_back(
                {record["command"], record["cylinder"], record["head"], record["sector"], record["count"]});
        }
        return commands;
    }
};

TEST_P(HiddenPage, AKeyTypedBlindDoesNothing) { EXPECT_EQ(commands_of_a_run(true), commands_of_a_run(false)); }

const HiddenCase HIDDEN_CASES[] = {
    // Enter at the menu would format the drive; Down moves the marker.
    {"VeltaMenu",
     "velta",
     {"0", "4", "2", "17"},
     "Enter Enter Enter Enter Enter Enter Enter Enter Enter",
     "ENTER MENU CHOICE",
     "Enter",
     "Down",
     "\u25ba Verify disk"},
    // 2 would send the drive REQUEST STATUS.
    {"EsditestMenu", "esditest", {}, "", "ENTER CHOICE", "2", "1", "ENTER CHOICE --> 1"},
};

INSTANTIATE_TEST_SUITE_P(Programs, HiddenPage, testing::ValuesIn(HIDDEN_CASES),
                         [](const testing::TestParamInfo<HiddenCase>& info) { return info.param.name; });

}  // namespace
