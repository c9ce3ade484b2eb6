// SPDX-License-Identifier: MIT
// The DOS console services on standard input, all through the one reader.
#include <chrono>
#include <cstdio>

#include "platform/console_input.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/stop_request.h"

namespace platform {

namespace {

constexpr int CTRL_C = 0x03;

// A long test checks for a key after every block, thousands of times a
// second; the kernel is asked at most this often, far quicker than anyone
// types.
constexpr auto KEY_CHECK_INTERVAL = std::chrono::milliseconds(2);

std::chrono::steady_clock::time_point kernel_asked{};

int wait_for_byte() { return console_input::next_byte(-1); }

}  // namespace

bool key_waiting() {
    honour_stop_request();
    if (key_queued() || console_input::byte_held()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - kernel_asked < KEY_CHECK_INTERVAL) return false;
    kernel_asked = now;
    return console_input::byte_ready();
}

bool read_line(char* buffer, std::size_t size) {
    if (size == 0) return false;
    std::size_t length = 0;
    bool ended = false;
    while (length + 1 < size) {
        int byte = wait_for_byte();
        if (byte == console_input::END_OF_INPUT) {
            ended = true;
            break;
        }
        // A DOS text stream hands the program LF for the CR LF that ends a
        // line typed or written on DOS.
        if (byte == '\r') {
            const int after = wait_for_byte();
            if (after == '\n')
                byte = '\n';
            else if (after != console_input::END_OF_INPUT)
                console_input::unread_byte(static_cast<unsigned char>(after));
        }
        buffer[length++] = static_cast<char>(byte);
        if (byte == '\n') break;
    }
    buffer[length] = '\0';
    return length > 0 || !ended;
}

void buffered_line_input(char* buffer, std::size_t max_chars) {
    std::size_t kept = 0;
    bool any = false;
    for (;;) {
        const int byte = wait_for_byte();
        if (byte == console_input::END_OF_INPUT) {
            if (!any) exit_program(0);
            break;
        }
        any = true;
        // The service checks for Ctrl-C as DOS does, and ends at CR or LF
        // (a CR LF pair counts as one line end).
        if (byte == CTRL_C) exit_program(0);
        if (byte == '\n') break;
        if (byte == '\r') {
            if (console_input::byte_ready()) {
                const int after = wait_for_byte();
                if (after != '\n') console_input::unread_byte(static_cast<unsigned char>(after));
            }
            break;
        }
        if (kept < max_chars) buffer[kept++] = static_cast<char>(byte);
    }
    buffer[kept] = '\0';
}

int read_char() {
    const int byte = wait_for_byte();
    return byte == console_input::END_OF_INPUT ? EOF : byte;
}

void unread_char(int ch) {
    if (ch == EOF) return;
    console_input::unread_byte(static_cast<unsigned char>(ch));
}

}  // namespace platform
