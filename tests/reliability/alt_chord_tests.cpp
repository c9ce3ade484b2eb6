// SPDX-License-Identifier: MIT
// ESC followed by a key, read two ways. On a terminal it is Alt with the
// key, which must never come out as ESC and the plain key (Alt+Enter at
// velta's menu would start a format, Alt+1 in esdicfg would set the sectors
// per track). In a key script it is the Escape key and then the key, as
// scripts written for these programs type it (ESC k to leave velta's
// bad-sector entry and go on).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/terminal_session.h"

namespace {

using test_support::TerminalSession;

// ESC and each printable byte, and ESC CR (Alt+Enter).
std::string every_alt_chord() {
    std::string keys;
    for (int byte = 0x20; byte < 0x7F; ++byte) keys += std::string{'\x1b', static_cast<char>(byte)};
    return keys + "\x1b\r";
}

nlohmann::json board_commands(const std::string& machine) {
    return nlohmann::json::parse(test_support::sim_tool(machine, {"--json", "info"}))["commands"];
}

struct MenuCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string before;       // tmux keys that bring the program to its menu
    std::string ready;        // on the screen once they are taken
    std::string marker;       // a key typed after the chords
    std::string marker_text;  // on the screen once the marker is taken, so every chord was read
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

// Each menu on a terminal is sent every chord at once, as a terminal sends
// them; the board must be given the commands of the same run with one key
// the menus ignore ("x") instead: a key at "HIT ANY KEY TO CONTINUE" starts
// the next menu pass, and esdicfg reads the configuration block on every
// pass.
class AltChordsOnATerminal : public testing::TestWithParam<MenuCase> {
protected:
    void SetUp() override {
        if (!TerminalSession::available()) GTEST_SKIP() << "tmux is not installed";
    }

    nlohmann::json commands_after(const std::string& keys) const {
        const MenuCase& c = GetParam();
        const test_support::TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
        TerminalSession session(c.program, c.args, {"CV4900_MACHINE=" + machine});
        if (!c.before.empty()) session.keys(c.before);
        EXPECT_TRUE(session.shows(c.ready)) << session.screen();
        session.bytes(keys);
        session.keys(c.marker);
        EXPECT_TRUE(session.shows(c.marker_text)) << session.screen();
        session.keys("C-c");
        EXPECT_EQ(session.wait_for_exit(), 0) << session.screen();
        return board_commands(machine);
    }
};

TEST_P(AltChordsOnATerminal, StartNothing) { EXPECT_EQ(commands_after(every_alt_chord()), commands_after("x")); }

const std::string NINE_ENTERS = "Enter Enter Enter Enter Enter Enter Enter Enter Enter";

const MenuCase MENU_CASES[] = {
    // The drive dialog accepted, then the chords at the menu; Down moves
    // the marker.
    {"Velta", "velta", {"0", "4", "2", "17"}, NINE_ENTERS, "ENTER MENU CHOICE", "Down", "\u25ba Verify disk"},
    {"Esdicfg", "esdicfg", {}, "", "ENTER CHOICE", "4", "ENTER CHOICE --> 4"},
    {"Esdixcmd", "esdixcmd", {}, "", "ENTER CHOICE", "3", "ENTER CHOICE     --> 3"},
    {"Esditest", "esditest", {}, "", "ENTER CHOICE", "2", "ENTER CHOICE --> 2"},
    // The chords at "HIT ANY KEY TO CONTINUE" after a command that moves
    // nothing, then at the menu again.
    {"EsdicfgAfterAListing", "esdicfg", {}, "7", "HIT ANY KEY", "4", "ENTER CHOICE --> 4"},
    {"EsdixcmdAfterAListing", "esdixcmd", {}, "3", "HIT ANY KEY", "1", "ENTER CHOICE     --> 1"},
};

INSTANTIATE_TEST_SUITE_P(Menus, AltChordsOnATerminal, testing::ValuesIn(MENU_CASES),
                         [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

struct ScriptCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string with_escape;  // a script that types Escape and then a key
    std::string same_as;      // a script that must do the same
    bool same_screens;        // the two give the same pages, not only the same commands
    bool marks_track;         // cylinder 1, head 0 is marked bad
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class EscapeInAScript : public testing::TestWithParam<ScriptCase> {
protected:
    struct Run {
        test_support::ProgramResult result;
        nlohmann::json commands;
        std::string track;  // cylinder 1, head 0
    };

    static Run run(const ScriptCase& c, const std::string& keys) {
        const test_support::TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
        test_support::RunOptions options;
        options.args = c.args;
        options.input = keys;
        options.machine = machine;
        Run r;
        r.result = test_support::run_program(c.program, options);
        r.commands = board_commands(machine);
        r.track = test_support::sim_tool(machine, {"--json", "track", "1", "0"});
        return r;
    }
};

TEST_P(EscapeInAScript, IsTheEscapeKeyAndThenTheKey) {
    const ScriptCase& c = GetParam();
    const Run with_escape = run(c, c.with_escape);
    const Run same_as = run(c, c.same_as);
    EXPECT_EQ(with_escape.result.exit_status, 0) << with_escape.result.errors;
    EXPECT_EQ(with_escape.commands, same_as.commands);
    EXPECT_EQ(with_escape.track, same_as.track);
    if (c.same_screens) { EXPECT_EQ(with_escape.result.output, same_as.result.output); }
    if (c.marks_track) { EXPECT_NE(with_escape.track.find("\"flag\": 128"), std::string::npos) << with_escape.track; }
}

// velta: the dialog accepted, Bad sector entry, no to the listed tracks,
// cylinder 1 head 0 typed, Escape ends the entry, a key to continue, Quit.
std::string bad_sector_entry_then(const std::string& escape_and_key) {
    return std::string(9, '\r') + "B\rN1\r0\r" + escape_and_key + "Q\r";
}

const ScriptCase SCRIPT_CASES[] = {
    {"VeltaEscapeK",
     "velta",
     {"0", "4", "2", "17"},
     bad_sector_entry_then("\x1bk"),
     bad_sector_entry_then("\x1b\n"),
     true,
     true},
    {"VeltaEscapeCarriageReturn",
     "velta",
     {"0", "4", "2", "17"},
     bad_sector_entry_then("\x1b\r"),
     bad_sector_entry_then("\x1b\n"),
     true,
     true},
    // The menu ignores Escape; the digit after it sets 31 sectors per track.
    {"EsdicfgEscapeDigit",
     "esdicfg",
     {},
     "\x1b"
     "1 ",
     "1 ",
     false,
     false},
    {"EsditestEscapeDigit",
     "esditest",
     {},
     "\x1b"
     "2 ",
     "2 ",
     false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Scripts, EscapeInAScript, testing::ValuesIn(SCRIPT_CASES),
                         [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
