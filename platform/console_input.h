// SPDX-License-Identifier: MIT
// The one reader of standard input (fd 0). The line read, the key check,
// the buffered line input of the error stop and the keyboard all take their
// bytes from its buffer, so nothing typed is lost or seen twice. Stdio's
// stdin buffer is never used.
#pragma once

namespace platform::console_input {

inline constexpr int END_OF_INPUT = -1;
inline constexpr int NO_INPUT_YET = -2;

// The next byte (0 to 255). Waits at most `timeout_ms` for one (-1: as long
// as it takes); NO_INPUT_YET when that time passed, END_OF_INPUT once
// standard input has ended. Standard output is flushed before any wait, so
// a prompt is on the screen while the program waits for its answer.
int next_byte(int timeout_ms);

// True when a byte can be had without waiting: one is in the buffer, or the
// kernel has one. False once standard input has ended.
bool byte_ready();

// True when a byte is in the buffer (the kernel is not asked).
bool byte_held();

// True once standard input has ended and every byte read from it has been
// handed out: no byte can come any more.
bool ended();

// Puts a byte back in front of the buffer.
void unread_byte(unsigned char byte);

}  // namespace platform::console_input
