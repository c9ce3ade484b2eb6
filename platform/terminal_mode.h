// SPDX-License-Identifier: MIT
// The host terminal's modes: raw keyboard input on standard input and the
// alternate screen on standard output, each undone on every way out.
#pragma once

namespace platform {

// Raw input for single keys: no echo, no line editing, every byte at once.
// Ctrl-C still raises SIGINT, so it ends the program even while the program
// is busy; the other signal and flow-control keys become ordinary bytes.
// Returns false when standard input is not a terminal.
bool enter_raw_keyboard();
void restore_keyboard();
bool keyboard_is_raw();

// The full-screen page (alternate screen, cleared); leaving it brings back
// what the terminal showed before the program started.
void enter_alternate_screen();
void leave_alternate_screen();

// Undoes both modes using only async-signal-safe calls.
void terminal_emergency_restore();

// Writes all of `text` to standard output, past short writes and EINTR.
void write_terminal(const char* text, unsigned long length);

}  // namespace platform
