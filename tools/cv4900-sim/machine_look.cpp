// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/machine_look.h"

#include <cstring>

namespace cv4900_sim {

// Opens the machine with its lock or, only when that fails because it is in use, a view without
// it. On a fresh object success sets exactly one of the two pointers, and the accessors forward to
// that one unchecked, so they need a successful open first.
bool MachineLook::open(const Options& options, std::string& error) {
    bool is_default = false;
    const std::string dir = resolve_dir(options, is_default);
    bool in_use = false;
    machine_ = sim::Machine::open(dir, "cv4900-sim", sim::Machine::when_missing(is_default), error, &in_use);
    if (machine_ || !in_use) return machine_ != nullptr;
    // Kept because the second open reuses `error`.
    const std::string holder = error;
    view_ = sim::MachineView::open(dir, error);
    if (!view_) return false;
    warn(holder + BESIDE_A_PROGRAM);
    return true;
}

void MachineLook::cmos(std::uint8_t* bytes) const {
    if (machine_) {
        machine_->cmos().snapshot(bytes);
        return;
    }
    // The time registers read the host clock, as the machine's do.
    std::uint8_t copy[sim::CMOS_BYTES];
    std::memcpy(copy, view_->cmos(), sizeof copy);
    sim::Cmos(copy).snapshot(bytes);
}

}  // namespace cv4900_sim
