// SPDX-License-Identifier: MIT
// Any sequence of port accesses against the simulated machine: the board's
// task file, data port, control and board registers, the CMOS ports and
// ports nobody answers, as bytes, as 16-bit string transfers and as status
// polls. The machine is made once per process (a small drive with a few
// defects) and switched off and on before each input, so each input starts
// from a powered-on board over what earlier inputs left on the drive.
//
// Input: a list of operations, each an opcode byte followed by its operands:
//   op % 6 == 0  read a byte:        port
//   op % 6 == 1  write a byte:       port, value
//   op % 6 == 2  read words:         port, count (0-255, then up to 512)
//   op % 6 == 3  write words:        port, count, then count words of data
//   op % 6 == 4  poll the status:    up to (byte * 64) reads until not busy
//   op % 6 == 5  a whole command:    the seven task-file bytes, the command
// A port operand is one byte: below 32 it picks one of the ports below,
// otherwise it and the next byte form any 16-bit port.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/small_machine.h"
#include "platform/sim/machine.h"

namespace {

std::unique_ptr<sim::Machine> machine;

constexpr std::uint16_t PORTS[] = {
    0x1F0,  0x1F1,  0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7,  // task file
    0x1F8,  0x1F9,  0x1FA, 0x1FB, 0x1FF,                       // board registers
    0x3F6,  0x3F7,                                             // fixed-disk control
    0x70,   0x71,                                              // CMOS
    0x1F0,  0x1F7,  0x1F7, 0x1F0, 0x1F6, 0x1F2, 0x1F7,         // the busiest ports, again
    0x0000, 0xFFFF, 0x1EF, 0x200, 0x170, 0x177, 0x3F5, 0x80,
};
static_assert(sizeof PORTS / sizeof PORTS[0] == 32);

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint16_t port() {
        const std::uint8_t first = byte();
        if (first < 32) return PORTS[first];
        return static_cast<std::uint16_t>(first | (byte() << 8));
    }
    std::size_t count() {
        const std::uint8_t c = byte();
        return c == 255 ? 512 : c;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void set_up_once() {
    sim::MachineConfig config = fuzz_support::small_drive(4, 3);
    config.drives[0].defects.push_back({1, 1, 3000, 3, 1.0});
    config.drives[0].defects.push_back({2, 0, 9000, 20, 0.5});
    machine = fuzz_support::open_small_machine("cv4900-fuzz-ports", "fuzz_board_ports", config).machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!machine) set_up_once();
    std::string error;
    if (!machine->power_cycle(error)) std::abort();

    Reader in(data, size);
    std::vector<std::uint16_t> words(512);
    while (!in.done()) {
        switch (in.byte() % 6) {
            case 0: machine->in(in.port()); break;
            case 1: {
                const std::uint16_t port = in.port();
                machine->out(port, in.byte());
                break;
            }
            case 2: {
                const std::uint16_t port = in.port();
                machine->in_words(port, words.data(), in.count());
                break;
            }
            case 3: {
                const std::uint16_t port = in.port();
                const std::size_t n = in.count();
                for (std::size_t i = 0; i < n; ++i) words[i] = in.word();
                machine->out_words(port, words.data(), n);
                break;
            }
            case 4: {
                const int polls = in.byte() * 64;
                for (int i = 0; i < polls && (machine->in(0x1F7) & 0x80) != 0; ++i) {}
                break;
            }
            case 5: {
                for (std::uint16_t port = 0x1F1; port <= 0x1F6; ++port) machine->out(port, in.byte());
                machine->out(0x1F7, in.byte());
                break;
            }
        }
    }
    // What a program does last: wait for the board and read its state.
    for (int i = 0; i < 100000 && (machine->in(0x1F7) & 0x80) != 0; ++i) {}
    machine->in(0x1F1);
    return 0;
}
