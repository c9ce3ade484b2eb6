// SPDX-License-Identifier: MIT
// The command engine as a program starts it: default settings, zero
// counters, an empty status history, nothing expected, and the two buffers
// given. For the tests and benchmarks that drive the engine themselves.
#pragma once

#include <cstdint>

#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace vex_test {

inline void reset_engine(std::uint8_t* write, std::uint8_t* read) {
    settings = Settings{};
    reset_counters();
    status_history = StatusHistory{};
    expected_status = 0;
    write_buffer = write;
    read_buffer = read;
    current_buffer = write_buffer;
}

}  // namespace vex_test
