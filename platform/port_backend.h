// What answers the I/O ports: the simulated machine (platform/sim) or the
// real ports (platform/native). The platform holds one and the programs
// reach it through platform.h; the backends implement this and nothing else
// of the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using io_port_t = std::uint16_t;

// One virtual call per access, as the DOS programs made one IN or OUT per
// access, so that poll counts keep their meaning.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual std::uint8_t in(io_port_t port) = 0;
    virtual void out(io_port_t port, std::uint8_t value) = 0;
    // 16-bit string I/O (REP INSW / REP OUTSW) of `count` words.
    virtual void in_words(io_port_t port, std::uint16_t* dst, std::size_t count) = 0;
    virtual void out_words(io_port_t port, const std::uint16_t* src, std::size_t count) = 0;
};

}  // namespace platform
