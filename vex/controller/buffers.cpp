// SPDX-License-Identifier: MIT
// The two data buffers and the data patterns that fill the write buffer.
#include <algorithm>
#include <new>

#include "platform/platform.h"
#include "vex/controller/controller.h"

using controller_part::settings;

std::uint8_t* read_buffer = nullptr;
std::uint8_t* write_buffer = nullptr;
std::uint8_t* current_buffer = nullptr;
std::int16_t read_count = 0;
std::int16_t write_count = 0;

namespace {

// The compare report names a buffer by a 16-bit address. These are where
// the two buffers lie in a near heap that starts at 0x1000, in the order
// they are obtained (write buffer first), so the numbers are the same in
// every run and every log.
constexpr unsigned WRITE_BUFFER_ADDRESS = 0x1000;
constexpr unsigned READ_BUFFER_ADDRESS = WRITE_BUFFER_ADDRESS + BUFFER_SIZE;

// A plain fill covers one sector per block, at most 36 blocks: a larger
// count means the engine reuses the first slot for every sector.
int pattern_length() {
    const int blocks = settings.block_count > 36 ? 1 : settings.block_count;
    return buffer_span(blocks * settings.sector_size);
}

// Each buffer is made of 16-bit words, zeroed, and handled as bytes: a
// sector in it is already the words that go out to the data port.
std::uint8_t* obtain_buffer() {
    return reinterpret_cast<std::uint8_t*>(new (std::nothrow) std::uint16_t[BUFFER_SIZE / 2]());
}

}  // namespace

void obtain_buffers() {
    write_buffer = obtain_buffer();
    read_buffer = obtain_buffer();
    if (write_buffer == nullptr || read_buffer == nullptr) {
        std::fprintf(stderr, "vex: not enough memory for the two %d-byte data buffers\n", BUFFER_SIZE);
        platform::exit_program(1);
    }
    current_buffer = write_buffer;
}

int buffer_span(int count) { return std::clamp(count, 0, BUFFER_SIZE); }

const char* buffer_name(const std::uint8_t* buffer) { return buffer == read_buffer ? "Read Buffer" : "Write Buffer"; }

unsigned buffer_address(const std::uint8_t* buffer) {
    return buffer == read_buffer ? READ_BUFFER_ADDRESS : WRITE_BUFFER_ADDRESS;
}

void fill_words(std::uint16_t word, std::uint8_t* buffer) {
    const int words = pattern_length() / 2;
    for (int i = 0; i < words; ++i) {
        buffer[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        buffer[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

namespace {

// Pattern 4: each 512-byte slot gets its own run of the 6-byte worst-case
// sequence from its first byte; a run longer than the slot spills into the
// next slot until that slot's own run overwrites it.
void fill_slot_runs(std::uint8_t* buffer) {
    static constexpr std::uint8_t RUN[6] = {0x6D, 0xB6, 0xDB, 0x6D, 0xB6, 0xDB};
    const int blocks = settings.block_count > 36 ? 1 : settings.block_count;
    const int run_bytes = (settings.sector_size / 6 + 1) * 6;
    for (int slot = 0; slot < blocks; ++slot) {
        const int start = slot * 512;
        const int end = std::min(start + run_bytes, BUFFER_SIZE);
        for (int i = start; i < end; ++i) buffer[i] = RUN[(i - start) % 6];
    }
}

void fill_bytes_repeating(std::uint8_t* buffer, const std::uint8_t* sequence, int length) {
    const int span = pattern_length();
    for (int i = 0; i < span; ++i) buffer[i] = sequence[i % length];
}

}  // namespace

void fill_pattern(std::uint8_t* buffer) {
    if (buffer != write_buffer) print_text("Error - Pattern will destroy Read Buffer\n");
    // Pattern 0 sends the buffer as the operator left it.
    if (settings.pattern == 0) return;

    const int span = pattern_length();
    switch (settings.pattern) {
        case 1: fill_words(0x0000, buffer); break;
        case 2: fill_words(0xFFFF, buffer); break;
        case 3:
            for (int i = 0; i < span; ++i) buffer[i] = static_cast<std::uint8_t>(i);
            break;
        case 4: fill_slot_runs(buffer); break;
        case 5: fill_words(0xA5A5, buffer); break;
        case 6: fill_words(0x5555, buffer); break;
        case 7: random_fill(settings.seed, buffer, span); break;
        case 8: make_format_table(); break;
        case 9: {
            static constexpr std::uint8_t SEQUENCE[5] = {0x18, 0xC6, 0x31, 0x8C, 0x63};
            fill_bytes_repeating(buffer, SEQUENCE, 5);
            break;
        }
        case 10: {
            const std::uint16_t fill = settings.fill_value;
            fill_words((fill & 0xFF00) != 0 ? fill : static_cast<std::uint16_t>((fill & 0xFF) * 257), buffer);
            break;
        }
        default: print_text("Unimplemented Pattern\n"); break;
    }
    write_count = static_cast<std::int16_t>(span);
}
