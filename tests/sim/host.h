// SPDX-License-Identifier: MIT
// A host for the tests: issues commands to a simulated machine through its
// ports the way the programs do, and builds machines for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace sim_test {

struct Result {
    int polls = 0;            // status reads with busy set and DRQ clear after the command byte
    std::uint8_t status = 0;  // status once the command has ended
    std::uint8_t error = 0;
};

// Makes a machine in `dir` with cv4900-sim init --force and the options.
void make_machine(const std::string& dir, const std::vector<std::string>& options);
// Rewrites machine.toml after `change` has edited the configuration.
template <typename Change>
void change_config(const std::string& dir, Change change);
std::unique_ptr<sim::Machine> open_machine(const std::string& dir);

class Host {
public:
    explicit Host(sim::Machine& machine) : m_(machine) {}

    void load(int cylinder, int head, int sector, int count);
    // Writes the command byte and polls as the command engine does: until
    // busy clears or DRQ rises. Returns the poll count.
    int command(std::uint8_t opcode);
    std::uint8_t status() { return m_.in(0x1F7); }
    std::uint8_t reg(std::uint16_t port) { return m_.in(port); }
    void wait_not_busy();
    bool wait_drq();  // false when the command ended without DRQ

    // Reads `blocks` blocks (each 512 bytes, or 519 for a long read) as the
    // engine does: DRQ, data, busy, stop on error or corrected.
    Result read(std::uint8_t opcode, int cylinder, int head, int sector, int count, std::vector<std::uint8_t>& data);
    Result write(std::uint8_t opcode, int cylinder, int head, int sector, int count,
                 const std::vector<std::uint8_t>& data);
    Result simple(std::uint8_t opcode, int cylinder, int head, int sector, int count);
    // Formats a track with slots (flag, sector) and the count of slots.
    Result format(int cylinder, int head, const std::vector<std::pair<int, int>>& slots);
    // ESDI pass-through; returns the 16-bit answer.
    std::uint16_t esdi(std::uint16_t word, std::uint8_t* status_out = nullptr);
    std::vector<std::uint8_t> read_block(std::uint8_t opcode);
    void write_block(std::uint8_t opcode, const std::vector<std::uint8_t>& block);
    void reset();

    int blocks_with_drq = 0;  // blocks moved by the last read or write
    int drive = 0;            // the drive every command selects

private:
    sim::Machine& m_;
};

}  // namespace sim_test

#include <gtest/gtest.h>

#include "platform/sim/machine_config.h"
#include "tests/support/run_program.h"

namespace sim_test {

// A machine of its own in a temporary directory, opened with a host on it.
// A test's SetUp makes the machine (make_machine) and opens it.
class MachineTest : public ::testing::Test {
protected:
    void open() {
        host.reset();
        machine.reset();
        machine = open_machine(dir.path());
        ASSERT_TRUE(machine);
        host = std::make_unique<Host>(*machine);
    }
    void close() {
        host.reset();
        machine.reset();
    }

    test_support::TempDir dir;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<Host> host;
};

}  // namespace sim_test

template <typename Change>
void sim_test::change_config(const std::string& dir, Change change) {
    sim::MachineConfig config;
    std::string error;
    ASSERT_TRUE(sim::load_machine_config(dir + "/machine.toml", config, error)) << error;
    change(config);
    test_support::write_file(dir + "/machine.toml", sim::machine_config_text(config));
}
