// SPDX-License-Identifier: MIT
// The two data buffers, the patterns that fill the write buffer, and the
// dump and comparison of buffers.
#pragma once

#include <cstdint>

inline constexpr int BUFFER_SIZE = 19008;

extern std::uint8_t* read_buffer;
extern std::uint8_t* write_buffer;
extern std::uint8_t* current_buffer;
extern std::int16_t read_count;
extern std::int16_t write_count;

// Obtains both buffers once, at start; the program cannot run without them.
void obtain_buffers();
// A byte count cut to what a buffer holds: requests larger than a buffer
// stop at its end, and a negative count moves nothing.
int buffer_span(int count);
// "Read Buffer" or "Write Buffer".
const char* buffer_name(const std::uint8_t* buffer);
// The 16-bit number that names a buffer in the compare report.
unsigned buffer_address(const std::uint8_t* buffer);

void fill_pattern(std::uint8_t* buffer);
void fill_words(std::uint16_t word, std::uint8_t* buffer);
// Writes `count` bytes (cut to a buffer) of the random pattern, from the
// shift register `seed`, and leaves the register's state in `seed`, so the
// next fill goes on with the sequence.
void random_fill(std::uint16_t& seed, std::uint8_t* buffer, int count);
void dump_buffer(int count, const std::uint8_t* buffer);
// The offset of the first byte of the `n` (cut to a buffer) at which `a` and
// `b` differ, or -1 when they are alike.
int compare_bytes(const std::uint8_t* a, const std::uint8_t* b, int n);
void compare_buffers(const std::uint8_t* a, int count_a, const std::uint8_t* b, int count_b, int level);
