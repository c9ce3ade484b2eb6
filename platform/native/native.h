// SPDX-License-Identifier: MIT
// Real port I/O on Linux x86 (CV4900_HARDWARE=native): the task-file,
// board and CMOS ports opened with ioperm.
#pragma once

#include <memory>
#include <string>

#include "platform/port_backend.h"

namespace native {

// Ends the program with `status`; must not return. The backend calls it
// when it cannot go on (a port outside the opened ranges, a board that
// stays busy), after it has set aside the message it prints at exit.
using FatalExit = void (*)(int status);

// Opens the real ports for `program_name`. Refuses, returning nullptr with
// a message in `error`, when the process lacks the right to them, when the
// machine is not x86, or when a kernel driver holds the task-file ports.
std::unique_ptr<platform::PortBackend> open_ports(const char* program_name, FatalExit fatal, std::string& error);

}  // namespace native
