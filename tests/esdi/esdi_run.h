// SPDX-License-Identifier: MIT
// Runs the ESDI utilities on a small simulated machine of their own from a
// key script, and reads back their page snapshots and the board.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/pages.h"
#include "tests/support/run_program.h"

namespace esdi_test {

using test_support::Page;
using test_support::pages_of;

// A page whose first rows are `rows` and the rest blank.
inline Page page(std::vector<std::string> rows) {
    rows.resize(25);
    return rows;
}

class EsdiMachine {
public:
    // A machine of 4 cylinders and 9 heads without media defects.
    EsdiMachine() { test_support::make_machine(machine(), {"--cylinders", "4", "--no-defects"}); }

    std::string machine() const { return dir_.file("machine"); }

    test_support::ProgramResult run(const std::string& program, const std::string& keys) const {
        test_support::RunOptions options;
        options.input = keys;
        options.machine = machine();
        return test_support::run_program(program, options);
    }

    // Runs `program` and returns its snapshots, expecting it to end well.
    std::vector<Page> pages(const std::string& program, const std::string& keys) const {
        const test_support::ProgramResult result = run(program, keys);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return pages_of(result.output);
    }

    nlohmann::json info() const { return nlohmann::json::parse(test_support::sim_tool(machine(), {"--json", "info"})); }

    // How many times the board was given `opcode` ("0xe0", ...) so far.
    int commands(const std::string& opcode) const {
        const nlohmann::json counts = info()["commands"];
        return counts.contains(opcode) ? counts[opcode].get<int>() : 0;
    }

    // Leaves the board busy for good: the machine gets the fault of a board
    // that never comes out of reset, and a probe resets it.
    void stop_board_answering() const {
        const std::string config_path = machine() + "/machine.toml";
        std::string config = test_support::read_file(config_path);
        const std::string off = "busy_after_reset = false";
        const std::size_t at = config.find(off);
        ASSERT_NE(at, std::string::npos) << "machine.toml has no busy_after_reset fault";
        config.replace(at, off.size(), "busy_after_reset = true");
        test_support::write_file(config_path, config);
        test_support::RunOptions options;
        options.machine = machine();
        options.input_is_null = true;
        ASSERT_EQ(test_support::run_program("stuck-board-probe", options).exit_status, 0);
    }

private:
    test_support::TempDir dir_;
};

// The line every utility shows when the board gives up answering, with the
// busy status it was left in.
inline const std::string NO_ANSWER = " NO ANSWER FROM THE BOARD - STATUS = 80";
inline const std::string HIT_ANY_KEY = "      HIT ANY KEY TO CONTINUE";

}  // namespace esdi_test
