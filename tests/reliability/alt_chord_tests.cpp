// Alt chords on the menus: a terminal sends Alt with a key as ESC and the
// key's byte, which must never come out as ESC and the plain key (Alt+Enter
// at velta's menu would start a format, Alt+1 in esdicfg would set the
// sectors per track). Each menu is fed every chord; the board is given the
// commands of the same run with one key the menus ignore ("x") instead, as
// a key at "HIT ANY KEY TO CONTINUE" starts the next menu pass, and esdicfg
// reads the configuration block on every pass.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

// ESC and each printable byte, and ESC CR (Alt+Enter).
std::string every_alt_chord() {
    std::string keys;
    for (int byte = 0x20; byte < 0x7F; ++byte) keys += std::string{'\x1b', static_cast<char>(byte)};
    return keys + "\x1b\r";
}

struct MenuCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string before;  // keys that bring the program to its menu
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class AltChordsAtMenus : public testing::TestWithParam<MenuCase> {
protected:
    nlohmann::json commands_after(const std::string& keys) const {
        const test_support::TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
        test_support::RunOptions options;
        options.args = GetParam().args;
        options.input = keys;
        options.machine = machine;
        const test_support::ProgramResult result = test_support::run_program(GetParam().program, options);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return nlohmann::json::parse(test_support::sim_tool(machine, {"--json", "info"}))["commands"];
    }
};

TEST_P(AltChordsAtMenus, StartNothing) {
    const MenuCase& c = GetParam();
    const nlohmann::json ignored_key = commands_after(c.before + "x");
    EXPECT_EQ(commands_after(c.before + every_alt_chord()), ignored_key);
}

const MenuCase MENU_CASES[] = {
    // The drive dialog accepted, then the chords at the menu.
    {"Velta", "velta", {"0", "4", "2", "17"}, std::string(9, '\r')},
    {"Esdicfg", "esdicfg", {}, ""},
    {"Esdixcmd", "esdixcmd", {}, ""},
    {"Esditest", "esditest", {}, ""},
    // The chords at "HIT ANY KEY TO CONTINUE" after a command that moves
    // nothing, then at the menu again.
    {"EsdicfgAfterAListing", "esdicfg", {}, "7"},
    {"EsdixcmdAfterAListing", "esdixcmd", {}, "3"},
};

INSTANTIATE_TEST_SUITE_P(Menus, AltChordsAtMenus, testing::ValuesIn(MENU_CASES),
                         [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

}  // namespace
