// SPDX-License-Identifier: MIT
// The simulated PC/AT behind the ports: the CV4900-KAS board with its ESDI
// drive and media, and the CMOS/real-time clock, kept in a machine
// directory between runs.
#pragma once

#include <memory>
#include <string>

#include "platform/port_backend.h"

namespace sim {

// Opens the machine named by CV4900_MACHINE, or else the user's default
// machine ($XDG_STATE_HOME, else ~/.local/state, /cv4900/default; created on
// first use), and locks it for `program_name` for as long as the returned
// backend lives. Destroying the backend saves the machine's state and
// releases the lock. On failure returns nullptr and puts a message naming
// the problem (a missing or damaged machine, or the program holding the
// lock) in `error`.
//
// CV4900_SIM_POLLS=read-by-read has the machine answer every poll of the
// status port as that many single reads instead of in one step ("one-step",
// the default); counts, values and the board clock are the same either way,
// which is what the setting is there to check.
//
// The board runs at the pace of the machine's machine.toml, or at that of
// CV4900_PACE when it is set (a decimal number; 0 as fast as the host can,
// p > 0 drive time at p times wall time). `stop_asked` tells a paced wait
// that the program has been asked to stop, so the wait ends at once.
std::unique_ptr<platform::PortBackend> open_machine(const char* program_name, std::string& error,
                                                    bool (*stop_asked)() = nullptr);

}  // namespace sim
