// SPDX-License-Identifier: MIT
// The random pattern (pattern 7), taken from a table of its whole cycle.
//
// The generator is a 16-bit shift register s fed back from bits 14 and 13,
// shifted eight times a byte. Eight shifts at once: s becomes
// (s << 8) | ((s >> 7) ^ (s >> 6)) & 0xFF, and the byte is made of bits 1
// to 6 of s before them. Neither uses bit 15, so the 15 low bits of s are
// the whole state of the sequence; the feedback (x^15 + x + 1) is
// primitive, so every non-zero state lies on one cycle of 32767 bytes, and
// the zero state gives zeros for ever. The table holds that cycle once
// (plus a buffer's length, so no fill wraps), where each state stands in
// it, and the full 16-bit s after each step: a fill is one copy.
#include <array>
#include <cstring>

#include "vex/controller/controller.h"

namespace {

constexpr int CYCLE = 32767;
constexpr unsigned STATE_MASK = 0x7FFF;
static_assert(BUFFER_SIZE < CYCLE, "a fill goes round the cycle at most once");

// The byte of one step, from s before it.
constexpr std::uint8_t output_byte(std::uint16_t s) {
    const unsigned h = (s >> 1) & 0xFF;
    return static_cast<std::uint8_t>(((h * 2) ^ h) * 4);
}

// s after one step (eight shifts).
constexpr std::uint16_t next_state(std::uint16_t s) {
    return static_cast<std::uint16_t>((s << 8) | (((s >> 7) ^ (s >> 6)) & 0xFF));
}

struct Cycle {
    // bytes[p]: the byte at step p of the cycle from state 1.
    std::array<std::uint8_t, CYCLE + BUFFER_SIZE> bytes{};
    // position[r]: the step at which the 15-bit state r stands (r != 0).
    std::array<std::uint16_t, STATE_MASK + 1> position{};
    // after[p]: s as it is once step p - 1 has been taken (p >= 1, taken
    // modulo the cycle), bit 15 included.
    std::array<std::uint16_t, CYCLE> after{};

    Cycle() {
        std::uint16_t s = 1;
        for (int p = 0; p < CYCLE; ++p) {
            position[s & STATE_MASK] = static_cast<std::uint16_t>(p);
            bytes[p] = output_byte(s);
            s = next_state(s);
            after[(p + 1) % CYCLE] = s;
        }
        for (int p = CYCLE; p < CYCLE + BUFFER_SIZE; ++p) bytes[p] = bytes[p - CYCLE];
    }
};

const Cycle& cycle() {
    static const Cycle table;
    return table;
}

}  // namespace

void random_fill(std::uint16_t& seed, std::uint8_t* buffer, int count) {
    const int span = buffer_span(count);
    if (span == 0) return;
    if ((seed & STATE_MASK) == 0) {
        // Bit 15 alone shifts out in the first step.
        std::memset(buffer, 0, static_cast<std::size_t>(span));
        seed = 0;
        return;
    }
    const Cycle& table = cycle();
    const int p = table.position[seed & STATE_MASK];
    std::memcpy(buffer, table.bytes.data() + p, static_cast<std::size_t>(span));
    // p is below the cycle and a fill at most a buffer, shorter than it: one
    // turn round the cycle at the most.
    int next = p + span;
    if (next >= CYCLE) next -= CYCLE;
    seed = table.after[next];
}
