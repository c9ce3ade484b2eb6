// SPDX-License-Identifier: MIT
// vex's own share of a command: run_command of a one-sector read, a
// one-sector read verify and a one-sector write (the random pattern filled
// first, as pat:7 wa does) against ports that answer
// at once (ready, seek complete, DRQ; no data moved), so what is timed is
// what the engine does around its port accesses. Beside the bare indirect
// call of sim_bench and the one-sector read command on the simulated board
// there, it shows how much of a scan's time is the program's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "tests/vex/engine_reset.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

constexpr std::uint8_t READY_WITH_DRQ = at::status::READY | at::status::SEEK_COMPLETE | at::status::DRQ;

// Every access is one call that does as little as a call can; the calls
// are counted, so the figure can be put per access too.
class AnsweringPorts final : public platform::PortBackend {
public:
    std::uint64_t accesses = 0;

    std::uint8_t in(platform::io_port_t /*port*/) override {
        ++accesses;
        return READY_WITH_DRQ;
    }
    void out(platform::io_port_t /*port*/, std::uint8_t /*value*/) override { ++accesses; }
    void in_words(platform::io_port_t /*port*/, std::uint16_t* /*dst*/, std::size_t /*count*/) override { ++accesses; }
    void in_word_bytes(platform::io_port_t /*port*/, std::uint8_t* /*dst*/, std::size_t /*count*/) override {
        ++accesses;
    }
    void out_words(platform::io_port_t /*port*/, const std::uint16_t* /*src*/, std::size_t /*count*/) override {
        ++accesses;
    }
    platform::PollResult poll_until(platform::io_port_t /*port*/, const platform::StatusCondition& stop,
                                    std::uint64_t /*max_reads*/) override {
        ++accesses;
        return {1, READY_WITH_DRQ, stop.met_by(READY_WITH_DRQ)};
    }
};

std::vector<std::uint8_t> write_bytes(BUFFER_SIZE);
std::vector<std::uint8_t> read_bytes(BUFFER_SIZE);

// The settings of a scan: errors only, one block, the default drive.
void clean_engine(AnsweringPorts& ports, std::uint8_t opcode) {
    vex_test::reset_engine(write_bytes.data(), read_bytes.data());
    settings.logging_mode = log_level::ERRORS;
    settings.opcode = opcode;
    platform::set_port_backend(&ports);
}

void run_commands(benchmark::State& state, std::uint8_t opcode, const char* name, std::uint16_t pattern = 1) {
    AnsweringPorts ports;
    clean_engine(ports, opcode);
    settings.pattern = pattern;
    for (auto _ : state) {
        settings.opcode = opcode;
        benchmark::DoNotOptimize(run_command(name));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["accesses_per_command"] =
        static_cast<double>(ports.accesses) / static_cast<double>(state.iterations());
    platform::set_port_backend(nullptr);
}

void BM_VexReadCommandEngine(benchmark::State& state) { run_commands(state, at::opcode::READ, "read"); }
BENCHMARK(BM_VexReadCommandEngine);

void BM_VexVerifyCommandEngine(benchmark::State& state) { run_commands(state, at::opcode::READ_VERIFY, ""); }
BENCHMARK(BM_VexVerifyCommandEngine);

// As pat:7 wa writes: the random pattern filled before every write.
void BM_VexWriteCommandEngine(benchmark::State& state) { run_commands(state, at::opcode::WRITE, "write", 7); }
BENCHMARK(BM_VexWriteCommandEngine);

}  // namespace

BENCHMARK_MAIN();
