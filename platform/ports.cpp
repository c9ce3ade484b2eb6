// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <algorithm>

namespace platform {

namespace {

// About 16 ms of reads on an ISA bus: how late a stop or a page to draw can
// be seen during a long poll on real ports.
constexpr std::uint64_t POLL_PART_READS = 16384;

}  // namespace

std::atomic<PortBackend*> port_backend{nullptr};

void set_port_backend(PortBackend* backend) { port_backend = backend; }

bool is_machine_file(int fd) {
    const PortBackend* backend = current_port_backend();
    return backend != nullptr && backend->holds_file(fd);
}

PollResult port_poll_until(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads) {
    PollResult result;
    while (result.reads < max_reads && !result.met) {
        const std::uint64_t part = std::min(max_reads - result.reads, POLL_PART_READS);
        const PollResult done = current_port_backend()->poll_until(port, stop, part);
        result.reads += done.reads;
        result.status = done.status;
        result.met = done.met;
    }
    return result;
}

}  // namespace platform
