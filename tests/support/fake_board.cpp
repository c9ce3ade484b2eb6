// SPDX-License-Identifier: MIT
#include "tests/support/fake_board.h"

namespace test_support {

namespace {

// Plays the hardware behind the ports: byte reads and writes go through record(), which builds one
// ordered log, and writes(), register_reads() and reads_of() are answered from that log alone.
// Word transfers stay out of the log; outgoing ones are only counted.
constexpr platform::io_port_t STATUS_PORT = 0x1F7;

}  // namespace

std::uint8_t FakeBoard::in(platform::io_port_t port) {
    std::uint8_t value = unset_register;
    if (port == STATUS_PORT) {
        ++status_reads_;
        // Reads count from construction, this one included: after answer_after(3, x) on a new
        // board, two reads give the old status and the third gives x. From then on each read sets
        // status again.
        if (answer_at_ >= 0 && status_reads_ >= answer_at_) status = answer_;
        value = status;
    } else if (const auto set = registers.find(port); set != registers.end()) {
        value = set->second;
    }
    record(PortAccess::Kind::In, port, value);
    return value;
}

void FakeBoard::out(platform::io_port_t port, std::uint8_t value) {
    record(PortAccess::Kind::Out, port, value);
    // Called after recording, so the hook can change status or registers for the reads that
    // follow.
    if (on_out) on_out(port, value);
}

void FakeBoard::in_words(platform::io_port_t, std::uint16_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) dst[i] = 0;
}

void FakeBoard::out_words(platform::io_port_t, const std::uint16_t*, std::size_t count) {
    words_out += count;
    if (on_words_out) on_words_out(count);
}

void FakeBoard::answer_after(long reads, std::uint8_t answer) {
    answer_at_ = reads;
    answer_ = answer;
}

// A program that polls a register millions of times leaves one entry.
void FakeBoard::record(PortAccess::Kind kind, platform::io_port_t port, std::uint8_t value) {
    if (kind == PortAccess::Kind::In && !accesses.empty()) {
        PortAccess& last = accesses.back();
        // Only back-to-back equal reads merge: 0x50, 0x50, 0x80 from one port leave two entries,
        // with times 2 and 1.
        if (last.kind == kind && last.port == port && last.value == value) {
            ++last.times;
            return;
        }
    }
    accesses.push_back({kind, port, value});
}

std::vector<std::pair<int, int>> FakeBoard::writes() const {
    std::vector<std::pair<int, int>> result;
    for (const PortAccess& a : accesses) {
        if (a.kind == PortAccess::Kind::Out) result.emplace_back(a.port, a.value);
    }
    return result;
}

std::vector<int> FakeBoard::register_reads() const {
    std::vector<int> result;
    for (const PortAccess& a : accesses) {
        if (a.kind != PortAccess::Kind::In || a.port == STATUS_PORT) continue;
        // A merged run is unfolded again, one element per read.
        result.insert(result.end(), static_cast<std::size_t>(a.times), a.port);
    }
    return result;
}

long FakeBoard::reads_of(platform::io_port_t port) const {
    long reads = 0;
    for (const PortAccess& a : accesses) {
        if (a.kind == PortAccess::Kind::In && a.port == port) reads += a.times;
    }
    return reads;
}

}  // namespace test_support
