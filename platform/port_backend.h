// SPDX-License-Identifier: MIT
// What answers the I/O ports: the simulated machine (platform/sim) or the
// real ports (platform/native). The platform holds one and the programs
// reach it through platform.h; the backends implement this and nothing else
// of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

using io_port_t = std::uint16_t;

// A condition on a status byte, as the set of the 256 values that meet it:
// a wait for "not busy", "DRQ or an error without busy", and so on.
class StatusCondition {
public:
    // Met when (status & mask) == value.
    static constexpr StatusCondition bits_are(std::uint8_t mask, std::uint8_t value) {
        StatusCondition condition;
        for (unsigned status = 0; status < 256; ++status)
            if ((status & mask) == value) condition.bits_[status / 64] |= std::uint64_t{1} << (status % 64);
        return condition;
    }
    // Met when (status & mask) != value.
    static constexpr StatusCondition bits_are_not(std::uint8_t mask, std::uint8_t value) {
        StatusCondition condition = bits_are(mask, value);
        for (std::uint64_t& word : condition.bits_) word = ~word;
        return condition;
    }
    // Met when either is met.
    constexpr StatusCondition operator|(const StatusCondition& other) const {
        StatusCondition condition;
        for (int i = 0; i < 4; ++i) condition.bits_[i] = bits_[i] | other.bits_[i];
        return condition;
    }
    constexpr bool met_by(std::uint8_t status) const { return (bits_[status / 64] >> (status % 64)) & 1; }

private:
    std::uint64_t bits_[4] = {};
};

// What a poll of a status port did: how many reads it made, the value the
// last one returned, and whether that value met the condition (false when
// the poll stopped at its bound).
struct PollResult {
    std::uint64_t reads = 0;
    std::uint8_t status = 0;
    bool met = false;
};

// Reads with `read` until a value meets `stop` or `max_reads` reads are made.
template <typename Read>
PollResult poll_by_reads(Read read, const StatusCondition& stop, std::uint64_t max_reads) {
    PollResult result;
    while (result.reads < max_reads) {
        result.status = read();
        result.reads += 1;
        if (stop.met_by(result.status)) {
            result.met = true;
            break;
        }
    }
    return result;
}

// One virtual call per access, as the DOS programs made one IN or OUT per
// access, so that poll counts keep their meaning; a poll of a status port
// is one call that has the effect of all its reads.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual std::uint8_t in(io_port_t port) = 0;
    virtual void out(io_port_t port, std::uint8_t value) = 0;
    // 16-bit string I/O (REP INSW / REP OUTSW) of `count` words.
    virtual void in_words(io_port_t port, std::uint16_t* dst, std::size_t count) = 0;
    virtual void out_words(io_port_t port, const std::uint16_t* src, std::size_t count) = 0;
    // The same input into 2 * `count` bytes at any alignment, each word
    // low byte first as the PC stores it: one in_words, its words then
    // split, unless the backend puts them there itself.
    virtual void in_word_bytes(io_port_t port, std::uint8_t* dst, std::size_t count) {
        constexpr std::size_t ON_STACK = 256;
        std::uint16_t few[ON_STACK];
        std::vector<std::uint16_t> many(count > ON_STACK ? count : 0);
        std::uint16_t* words = count > ON_STACK ? many.data() : few;
        in_words(port, words, count);
        for (std::size_t i = 0; i < count; ++i) {
            dst[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
            dst[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        }
    }
    // Reads `port` until a value meets `stop` or `max_reads` reads are made,
    // with the effect of that many `in` calls. A backend that knows what the
    // reads will return (the simulated board) answers without making them.
    virtual PollResult poll_until(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads) {
        return poll_by_reads([this, port] { return in(port); }, stop, max_reads);
    }
    // Whether the opened file `fd` is one of the files the backend keeps its
    // machine in (the simulated machine's image, description, ...), where a
    // program must not write output of its own. Real ports keep none.
    virtual bool holds_file(int /*fd*/) const { return false; }
};

}  // namespace platform
