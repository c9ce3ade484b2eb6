// SPDX-License-Identifier: MIT
// Start-up without hardware, for programs that only use the console and
// the screen (the platform's own test probe).
#pragma once

#include "platform/platform.h"

namespace platform {

// Everything `start` does except opening a port backend: the display, the
// keyboard, the stop handlers and the exit path.
void start_without_hardware(Display display);

// Routes the next port access through the platform's own checks (a stop
// asked for by a signal, a changed page to draw on the terminal); safe to
// call from a signal handler.
void wait_for_next_port_access();

}  // namespace platform
