// SPDX-License-Identifier: MIT
// What a report that only reads looks at: the machine opened as every
// command opens it, with its lock; or, while another program holds the
// lock, the machine's files read beside that program without it, which the
// report says on standard error (the figures may move while it runs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/machine_view.h"
#include "tools/cv4900-sim/commands.h"

namespace cv4900_sim {

// What a report read beside a program says after the lock's message.
inline constexpr char BESIDE_A_PROGRAM[] =
    "; shown as its files hold it, read without the lock: the figures may move while it runs";

class MachineLook {
public:
    // False with the problem in `error`.
    bool open(const Options& options, std::string& error);

    const std::string& dir() const { return machine_ ? machine_->dir() : view_->dir(); }
    const sim::MachineConfig& config() const { return machine_ ? machine_->config() : view_->config(); }
    const sim::MediaImage& media(int drive) const { return machine_ ? machine_->media(drive) : view_->media(drive); }
    sim::BoardState board_state() const { return machine_ ? machine_->board_state() : view_->board_state(); }
    void cmos(std::uint8_t* bytes) const;
    // Read without the lock, while another program holds the machine.
    bool beside_a_program() const { return view_ != nullptr; }

private:
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<sim::MachineView> view_;
};

}  // namespace cv4900_sim
