// SPDX-License-Identifier: MIT
// Signals that end the program (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1
// and every other signal whose default is to end the process). A handler
// only records the request; the program ends at its next port access, key
// check or input wait, outside the handler, so the machine is saved and the
// terminal restored by the ordinary exit path. A crash only gives the
// terminal back before it takes its course.
#pragma once

#include <csignal>

namespace platform {

// The signal that asked the program to stop, or 0.
extern volatile std::sig_atomic_t stop_signal;

// Also installs the crash handlers.
void install_stop_handlers();

// Ends the program through exit_program when a signal asked it to stop.
[[noreturn]] void stop_for_signal();
inline void honour_stop_request() {
    if (stop_signal != 0) stop_for_signal();
}

}  // namespace platform
