// SPDX-License-Identifier: MIT
// The board's work per fuzz input, bounded: after WORK_BUDGET port
// accesses (a word transfer counts one per word) the next access throws
// WorkBudgetSpent, which the harness catches to end the input. Long but
// sound runs (rt with 255-block transfers sixteen files deep, a statistical
// re-read of 10^8 reads, a format of a drive far larger than the machine)
// then end within a second or two, and an input that still exceeds
// libFuzzer's time limit is a finding, not noise. Only the harnesses do
// this; the programs are unchanged.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace fuzz_support {

inline constexpr long WORK_BUDGET = 4'000'000;

struct WorkBudgetSpent {};

class BudgetedPorts final : public platform::PortBackend {
public:
    explicit BudgetedPorts(platform::PortBackend& board) : board_(board) {}
    void start_input() { left_ = WORK_BUDGET; }

    std::uint8_t in(platform::io_port_t port) override {
        spend(1);
        return board_.in(port);
    }
    void out(platform::io_port_t port, std::uint8_t value) override {
        spend(1);
        board_.out(port, value);
    }
    void in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) override {
        spend(words_cost(count));
        board_.in_words(port, dst, count);
    }
    void in_word_bytes(platform::io_port_t port, std::uint8_t* dst, std::size_t count) override {
        spend(words_cost(count));
        board_.in_word_bytes(port, dst, count);
    }
    void out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) override {
        spend(words_cost(count));
        board_.out_words(port, src, count);
    }

private:
    static long words_cost(std::size_t count) { return 1 + static_cast<long>(count); }
    void spend(long cost) {
        if (left_ <= 0) throw WorkBudgetSpent{};
        left_ -= cost;
    }

    platform::PortBackend& board_;
    long left_ = WORK_BUDGET;
};

}  // namespace fuzz_support
