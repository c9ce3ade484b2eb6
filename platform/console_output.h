// SPDX-License-Identifier: MIT
// Standard output of the console programs on a terminal: held in the
// stream's buffer and written out at least every FLUSH_INTERVAL, and before
// every wait for input, so the operator sees progress marks and prompts as
// they come without a write to the terminal for each one.
#pragma once

#include <chrono>

namespace platform::console_output {

inline constexpr auto FLUSH_INTERVAL = std::chrono::milliseconds(30);

// Buffers standard output and starts the thread that writes it out every
// FLUSH_INTERVAL. The C library locks the stream for each call, so the
// thread never writes in the middle of a print. It takes no signals: they
// all reach the program's own thread, whose waits they interrupt.
void show_live();

// Whether that thread keeps standard output up to date.
bool shown_live();

// Standard output not on a terminal: only the program's own thread writes
// it, so the C library is told not to lock the stream for each call (it
// does as soon as the process has a second thread, such as the journal's,
// and a scan puts out a mark a command).
void write_from_one_thread();

// Marks a wait for input: output is written out before it, and the thread
// sleeps until it is over (there is nothing new to write meanwhile).
class InputWait {
public:
    InputWait();
    ~InputWait();
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;
};

}  // namespace platform::console_output
