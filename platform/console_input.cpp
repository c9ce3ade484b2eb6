// SPDX-License-Identifier: MIT
#include "platform/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/console_output.h"
#include "platform/display.h"
#include "platform/stop_request.h"

namespace platform::console_input {

namespace {

// Room for a few put-back bytes in front of a full read.
constexpr int PUSHBACK_ROOM = 16;
constexpr int READ_SIZE = 4096;

unsigned char buffer[PUSHBACK_ROOM + READ_SIZE];
int first = PUSHBACK_ROOM;  // next byte to hand out
int last = PUSHBACK_ROOM;   // one past the last byte held
bool input_ended = false;

enum class Fill { Got, TimedOut, Ended };

// Reads what the kernel has (buffer empty), waiting at most `timeout_ms`.
Fill fill(int timeout_ms) {
    // Output kept up to date by the clock needs no flush for a mere look.
    if (timeout_ms == 0 && !console_output::shown_live()) std::fflush(stdout);
    std::optional<console_output::InputWait> wait;
    if (timeout_ms != 0) wait.emplace();
    for (;;) {
        honour_stop_request();
        redraw_if_resized();
        pollfd watched{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&watched, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            input_ended = true;
            return Fill::Ended;
        }
        if (ready == 0) return Fill::TimedOut;
        if ((watched.revents & POLLNVAL) != 0) {
            input_ended = true;
            return Fill::Ended;
        }
        const ssize_t got = read(STDIN_FILENO, buffer + PUSHBACK_ROOM, READ_SIZE);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            input_ended = true;
            return Fill::Ended;
        }
        first = PUSHBACK_ROOM;
        last = PUSHBACK_ROOM + static_cast<int>(got);
        return Fill::Got;
    }
}

}  // namespace

int next_byte(int timeout_ms) {
    // Also with bytes at hand: a program reading an input that never ends
    // still stops at once.
    honour_stop_request();
    if (first == last) {
        if (input_ended) return END_OF_INPUT;
        switch (fill(timeout_ms)) {
            case Fill::Got: break;
            case Fill::TimedOut: return NO_INPUT_YET;
            case Fill::Ended: return END_OF_INPUT;
        }
    }
    return buffer[first++];
}

bool byte_held() { return first != last; }

bool ended() { return input_ended && first == last; }

bool byte_ready() {
    if (first != last) return true;
    if (input_ended) return false;
    return fill(0) == Fill::Got;
}

void unread_byte(unsigned char byte) {
    if (first == 0) {
        // Only reachable after more put-backs in a row than anyone makes;
        // make room by moving what is held.
        const int held = last - first;
        if (held >= READ_SIZE) return;
        std::memmove(buffer + PUSHBACK_ROOM, buffer + first, static_cast<std::size_t>(held));
        first = PUSHBACK_ROOM;
        last = first + held;
    }
    buffer[--first] = byte;
}

}  // namespace platform::console_input
