#include "platform/sim/sim.h"

#include "platform/sim/machine.h"

namespace sim {

std::unique_ptr<platform::PortBackend> open_machine(const char* program_name, std::string& error) {
    bool is_default = false;
    const std::string dir = machine_dir(is_default);
    return Machine::open(dir, program_name, is_default, error);
}

}  // namespace sim
