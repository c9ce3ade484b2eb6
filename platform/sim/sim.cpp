// SPDX-License-Identifier: MIT
#include "platform/sim/sim.h"

#include <cstdlib>
#include <cstring>

#include "platform/sim/machine.h"

namespace sim {

std::unique_ptr<platform::PortBackend> open_machine(const char* program_name, std::string& error) {
    const char* polls = std::getenv("CV4900_SIM_POLLS");
    const bool read_by_read = polls != nullptr && std::strcmp(polls, "read-by-read") == 0;
    if (polls != nullptr && *polls != '\0' && !read_by_read && std::strcmp(polls, "one-step") != 0) {
        error = std::string("CV4900_SIM_POLLS must be \"one-step\" or \"read-by-read\", not \"") + polls + "\"";
        return nullptr;
    }
    bool is_default = false;
    const std::string dir = machine_dir(is_default);
    std::unique_ptr<Machine> machine = Machine::open(dir, program_name, is_default, error);
    if (machine) machine->poll_read_by_read(read_by_read);
    return machine;
}

}  // namespace sim
