// SPDX-License-Identifier: MIT
// The DOS console services on standard input, all through the one reader.
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "platform/console_input.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/stop_request.h"

namespace platform {

namespace {

constexpr int CTRL_C = 0x03;

// A long test checks for a key after every block, hundreds of thousands of
// times a second; the kernel is asked at most this often, far quicker than
// anyone types.
constexpr std::int64_t KEY_CHECK_INTERVAL_NS = 2'000'000;
// The coarsest clock tick the key check accepts: a key is still seen
// within a hundredth of a second of the check that could see it.
constexpr long COARSEST_TICK_NS = 10'000'000;

std::int64_t kernel_asked_ns = 0;
bool kernel_asked_once = false;

// The clock of the key check: the kernel's coarse monotonic clock (its last
// tick, read without a system call at a fraction of the cost of the precise
// one), unless its ticks are too far apart; then the precise one.
clockid_t key_check_clock() {
    timespec tick{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &tick) == 0 && tick.tv_sec == 0 && tick.tv_nsec <= COARSEST_TICK_NS) {
        return CLOCK_MONOTONIC_COARSE;
    }
    return CLOCK_MONOTONIC;
}

std::int64_t key_check_now_ns() {
    static const clockid_t clock = key_check_clock();
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int wait_for_byte() { return console_input::next_byte(-1); }

// Set once no key can come any more: standard input has ended, every byte
// read from it has been handed out and no decoded key waits. From then on
// a key check is this one test. Only a byte put back (unread_char) makes a
// key waiting again; nothing else can, with no input left to read.
bool no_key_can_come = false;

}  // namespace

bool key_waiting() {
    honour_stop_request();
    if (no_key_can_come) return false;
    if (key_queued() || console_input::byte_held()) return true;
    // Once standard input has ended no key can come: there is nothing to ask.
    if (console_input::ended()) {
        no_key_can_come = true;
        return false;
    }
    const std::int64_t now = key_check_now_ns();
    if (kernel_asked_once && now - kernel_asked_ns < KEY_CHECK_INTERVAL_NS) return false;
    kernel_asked_once = true;
    kernel_asked_ns = now;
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
    no_key_can_come = false;
}

}  // namespace platform
