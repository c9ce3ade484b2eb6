// SPDX-License-Identifier: MIT
// The hexadecimal dump of a buffer and the comparison of two buffers.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "vex/controller/buffers.h"
#include "vex/controller/console.h"
#include "vex/controller/run_counters.h"

namespace {

constexpr int BYTES_PER_LINE = 16;

char printable(std::uint8_t byte) { return byte < 0x20 || byte > 0x7E ? '.' : static_cast<char>(byte); }

// One dump line: offset, up to 16 bytes in hexadecimal (a gap after the
// eighth, blank positions for missing bytes) and the bytes as characters.
void print_dump_line(int offset, const std::uint8_t* bytes, int present) {
    char line[LINE_SIZE];
    int at = std::snprintf(line, sizeof line, "%04x   ", offset);
    for (int i = 0; i < BYTES_PER_LINE; ++i) {
        if (i < present) {
            at += std::snprintf(line + at, sizeof line - at, "%02x ", bytes[i]);
        } else {
            at += std::snprintf(line + at, sizeof line - at, "   ");
        }
        if (i == 7) at += std::snprintf(line + at, sizeof line - at, "   ");
    }
    at += std::snprintf(line + at, sizeof line - at, " '");
    for (int i = 0; i < present; ++i) line[at++] = printable(bytes[i]);
    std::snprintf(line + at, sizeof line - at, "'\n");
    print_text(line);
}

}  // namespace

void dump_buffer(int count, const std::uint8_t* buffer) {
    const int span = buffer_span(count);
    int offset = 0;
    while (span - offset >= BYTES_PER_LINE) {
        print_dump_line(offset, buffer + offset, BYTES_PER_LINE);
        offset += BYTES_PER_LINE;
        // A stopped dump keeps the operator's line as the string argument,
        // without its line end, so that a file name typed to stop the dump
        // can be run with a plain exec.
        if (platform::key_waiting()) {
            platform::read_line(string_argument, sizeof string_argument);
            string_argument[std::strcspn(string_argument, "\n")] = '\0';
            return;
        }
    }
    if (span > offset) print_dump_line(offset, buffer + offset, span - offset);
}

// Alike buffers, the usual case, are told by the C library's compare; the
// offset of a difference is then searched eight bytes at a time, and the
// first word that differs byte by byte, so the offset is that of the first
// differing byte whatever the host's byte order.
int compare_bytes(const std::uint8_t* a, const std::uint8_t* b, int n) {
    const int span = buffer_span(n);
    if (std::memcmp(a, b, static_cast<std::size_t>(span)) == 0) return -1;
    int i = 0;
    for (; i + 8 <= span; i += 8) {
        std::uint64_t wa = 0;
        std::uint64_t wb = 0;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb) break;
    }
    for (; i < span; ++i) {
        if (a[i] != b[i]) return i;
    }
    return -1;
}

void compare_buffers(const std::uint8_t* a, int count_a, const std::uint8_t* b, int count_b, int level) {
    if (count_a != count_b) print_both("Different Data Counts:%5d,%5d\n", count_a, count_b);
    const int i = compare_bytes(a, b, count_a);
    if (i < 0) return;
    print_both("Compare Error at Offset:%3d Bfr A: %2x Bfr B: %2x\n", i, a[i], b[i]);
    run_counters.error_count += 1;
    if (level != log_level::NORMAL) return;
    print_both("Buffer @:%4x\n", buffer_address(a));
    dump_buffer(count_a, a);
    print_both("\n\nBuffer @:%4x\n", buffer_address(b));
    dump_buffer(count_b, b);
}
