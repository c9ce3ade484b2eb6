// SPDX-License-Identifier: MIT
// A clean command engine for tests that drive it straight against a board
// of their own: default settings, zero counters, an empty status history,
// buffers of the real size, and no board left behind.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "tests/vex/engine_reset.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace vex_test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { reset_engine(write_bytes.data(), read_bytes.data()); }
    void TearDown() override { platform::set_port_backend(nullptr); }

    std::vector<std::uint8_t> write_bytes = std::vector<std::uint8_t>(BUFFER_SIZE, 0);
    std::vector<std::uint8_t> read_bytes = std::vector<std::uint8_t>(BUFFER_SIZE, 0);
};

}  // namespace vex_test
