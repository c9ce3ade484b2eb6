// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <algorithm>

namespace platform {

// Keeps the backend pointer that the inline port calls load, and continues polls their first part
// left unmet.
std::atomic<PortBackend*> port_backend{nullptr};

void set_port_backend(PortBackend* backend) { port_backend = backend; }

bool is_machine_file(int fd) {
    const PortBackend* backend = current_port_backend();
    // Before a backend is installed, no descriptor counts as a machine file.
    return backend != nullptr && backend->holds_file(fd);
}

PollResult port_poll_on(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads, PollResult so_far) {
    PollResult result = so_far;
    while (result.reads < max_reads && !result.met) {
        // The last part is cut to fit: 40000 reads run as 16384, 16384, then 7232.
        const std::uint64_t part = std::min(max_reads - result.reads, POLL_PART_READS);
        const PollResult done = current_port_backend()->poll_until(port, stop, part);
        result.reads += done.reads;
        result.status = done.status;
        result.met = done.met;
    }
    return result;
}

}  // namespace platform
