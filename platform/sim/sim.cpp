// SPDX-License-Identifier: MIT
#include "platform/sim/sim.h"

#include <cstdlib>
#include <cstring>

#include "platform/sim/machine.h"

namespace sim {

// Checks the two environment settings, then opens the machine and hands it back as the port
// backend. Both settings are parsed first, so a bad value returns nullptr with a message in
// `error` before any machine is opened or locked. Poll mode and pace are set after opening,
// because the fallback pace comes from the machine's own configuration.
std::unique_ptr<platform::PortBackend> open_machine(const char* program_name, std::string& error,
                                                    bool (*stop_asked)()) {
    const char* polls = std::getenv("CV4900_SIM_POLLS");
    const bool read_by_read = polls != nullptr && std::strcmp(polls, "read-by-read") == 0;
    if (polls != nullptr && *polls != '\0' && !read_by_read && std::strcmp(polls, "one-step") != 0) {
        error = std::string("CV4900_SIM_POLLS must be \"one-step\" or \"read-by-read\", not \"") + polls + "\"";
        return nullptr;
    }
    // Empty, like unset, leaves the pace of machine.toml.
    const char* pace_given = std::getenv(PACE_VARIABLE);
    // Folding empty into null here lets the later tests treat the two alike.
    if (pace_given != nullptr && *pace_given == '\0') pace_given = nullptr;
    double pace = 0;
    if (pace_given != nullptr && !parse_pace(pace_given, pace)) {
        error = std::string(PACE_VARIABLE) + " must be " + PACE_RANGE + ", not \"" + pace_given + "\"";
        return nullptr;
    }
    bool is_default = false;
    const std::string dir = machine_dir(is_default);
    std::unique_ptr<Machine> machine = Machine::open(dir, program_name, Machine::when_missing(is_default), error);
    // Machine::open was given `error`, so no message is added here.
    if (!machine) return machine;
    machine->set_status_polls(read_by_read ? Machine::StatusPolls::ReadByRead : Machine::StatusPolls::OneStep);
    machine->set_pace(pace_given != nullptr ? pace : machine->config().timing.pace, stop_asked);
    return machine;
}

}  // namespace sim
