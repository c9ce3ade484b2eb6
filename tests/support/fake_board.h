// SPDX-License-Identifier: MIT
// A board for tests that drive a program's controller code straight
// against the ports: registers that read back set values, a status register
// that can change after a number of reads, reactions to writes, and a
// record of every access in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace test_support {

// One access, or a run of reads of one port that gave one value.
struct PortAccess {
    enum class Kind { In, Out };
    Kind kind;
    platform::io_port_t port;
    std::uint8_t value;
    long times = 1;
};

class FakeBoard : public platform::PortBackend {
public:
    // Every read of the status port (0x1F7) answers `status`.
    explicit FakeBoard(std::uint8_t initial_status = 0x50) : status(initial_status) {}

    std::uint8_t in(platform::io_port_t port) override;
    void out(platform::io_port_t port, std::uint8_t value) override;
    // Word reads give zeros.
    void in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) override;
    void out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) override;

    // From status read number `reads` on, the status answers `answer`.
    void answer_after(long reads, std::uint8_t answer);

    // The writes in order, as (port, value).
    std::vector<std::pair<int, int>> writes() const;
    // The ports read in order, the status port left out.
    std::vector<int> register_reads() const;
    long reads_of(platform::io_port_t port) const;

    std::uint8_t status;
    std::map<platform::io_port_t, std::uint8_t> registers;          // what other ports read
    std::uint8_t unset_register = 0;                                // what a port not in `registers` reads
    std::function<void(platform::io_port_t, std::uint8_t)> on_out;  // called after each write is recorded
    std::function<void(std::size_t)> on_words_out;                  // called with each block's word count

    std::vector<PortAccess> accesses;
    std::size_t words_out = 0;

private:
    void record(PortAccess::Kind kind, platform::io_port_t port, std::uint8_t value);

    long status_reads_ = 0;
    long answer_at_ = -1;
    std::uint8_t answer_ = 0;
};

}  // namespace test_support
