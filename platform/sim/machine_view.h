// SPDX-License-Identifier: MIT
// A machine's files opened for reading only, without its lock: what the
// reports that only read look at while a program holds the machine. They
// show what the files hold at the moment they are read, which moves while
// the program runs (a sector being written may show its old contents or
// its new ones); nothing is changed, made or recovered.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/board_state.h"
#include "platform/sim/cmos.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"

namespace sim {

class MachineView {
public:
    // Opens the machine in `dir`: its description, media images, CMOS and
    // board state. False with the problem in `error`.
    static std::unique_ptr<MachineView> open(const std::string& dir, std::string& error);

    const std::string& dir() const { return dir_; }
    const MachineConfig& config() const { return config_; }
    // Drive `drive`'s media (0 or 1; drive 1 only when the machine has it).
    const MediaImage& media(int drive) const { return media_[static_cast<std::size_t>(drive)]; }
    // The board's volatile state as it was read; a board just powered on
    // when the machine is off or its state cannot be used.
    const BoardState& board_state() const { return state_; }
    const std::uint8_t* cmos() const { return cmos_; }

private:
    MachineView() = default;

    std::string dir_;
    MachineConfig config_;
    std::array<MediaImage, MAX_DRIVES> media_;  // by drive
    BoardState state_{};
    std::uint8_t cmos_[CMOS_BYTES] = {};
};

// The program the lock file of `dir` names, "vex (pid 123)", and its pid;
// a pid of 0 when the file names none.
struct LockHolder {
    std::string name;
    pid_t pid = 0;
};
LockHolder lock_holder(const std::string& dir);

// Whether the process `pid` is running (not gone, not a zombie).
bool process_running(pid_t pid);

}  // namespace sim
