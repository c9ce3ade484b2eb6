// SPDX-License-Identifier: MIT
// Status reads per second through the port interface beside a bare
// indirect call, one-sector read commands one after another, a
// whole-drive read scan at the test tool's defaults
// (one block per command, retries disabled, every sector read twice, the
// second read timed) on the default drive, as wall time and as simulated
// drive time over wall time, and a format of every track of the drive on
// an image with the table of tracks beside one of version 1, which has none.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sim/machine.h"
#include "tests/shared/image_without_table.h"

namespace {

// The baseline: one virtual call that returns a byte and changes a little
// state, the least any port backend can cost.
class BareBackend {
public:
    virtual ~BareBackend() = default;
    virtual std::uint8_t in(std::uint16_t port) = 0;
};

class CountingBackend : public BareBackend {
public:
    std::uint8_t in(std::uint16_t port) override {
        ++count_;
        return static_cast<std::uint8_t>(port + count_);
    }

private:
    std::uint64_t count_ = 0;
};

struct BenchMachine {
    std::string dir;
    std::unique_ptr<sim::Machine> machine;

    explicit BenchMachine(const char* name, bool journal = true) {
        dir = (std::filesystem::temp_directory_path() /
               (std::string("cv4900-bench-") + name + "-" + std::to_string(getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        sim::MachineConfig config;  // the default drive, without defects
        if (!journal) config.journal = 0;
        std::string error;
        sim::MachineLock lock;
        if (!lock.acquire(dir, "sim_bench", error) || !sim::create_machine(lock.directory(), config, error))
            std::abort();
    }
    ~BenchMachine() {
        machine.reset();
        std::filesystem::remove_all(dir);
    }
    platform::PortBackend* open() {
        std::string error;
        machine = sim::Machine::open(dir, "sim_bench", sim::Machine::WhenMissing::Fail, error);
        if (!machine) std::abort();
        return machine.get();
    }
};

void BM_BareIndirectCall(benchmark::State& state) {
    CountingBackend counting;
    BareBackend* backend = &counting;
    benchmark::DoNotOptimize(backend);
    for (auto _ : state) benchmark::DoNotOptimize(backend->in(0x1F7));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareIndirectCall);

void BM_StatusRead(benchmark::State& state) {
    BenchMachine bench("status");
    platform::PortBackend* backend = bench.open();
    benchmark::DoNotOptimize(backend);
    for (auto _ : state) benchmark::DoNotOptimize(backend->in(0x1F7));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRead);

// The status read and the task file of a one-sector command at the place,
// as the test tool's command engine writes them before the command byte.
void write_task_file(platform::PortBackend* p, int cylinder, int head, int sector) {
    p->in(0x1F7);
    p->out(0x1F6, static_cast<std::uint8_t>(0xA0 | head));
    p->out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
    p->out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
    p->out(0x1F3, static_cast<std::uint8_t>(sector));
    p->out(0x1F2, 1);
    p->out(0x1F1, 0x3F);
}

// One read as the test tool's command engine issues it; returns the
// busy-poll count.
int engine_read(platform::PortBackend* p, int cylinder, int head, int sector) {
    std::uint16_t words[256];
    write_task_file(p, cylinder, head, sector);
    p->out(0x1F7, 0x21);
    int polls = 0;
    for (;;) {
        const std::uint8_t s = p->in(0x1F7);
        if ((s & 0x80) == 0 || (s & 0x08) != 0) break;
        ++polls;
    }
    p->in(0x1F7);
    while ((p->in(0x1F7) & 0x08) == 0) {}
    p->in_words(0x1F0, words, 256);
    while (p->in(0x1F7) & 0x80) {}
    p->in(0x1F7);
    p->in(0x1F7);
    p->in(0x1F7);
    return polls;
}

// One one-sector read command after another, from sector to sector over
// the whole drive: the cost of a command as a program sees it, from the
// command byte to the status after the data.
void BM_OneSectorReadCommand(benchmark::State& state) {
    BenchMachine bench("command");
    platform::PortBackend* backend = bench.open();
    const sim::DriveConfig& config = bench.machine->config().drives[0];
    int c = 0;
    int h = 0;
    int s = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine_read(backend, c, h, s));
        if (++s > config.factory_sectors) {
            s = 1;
            if (++h == config.heads) {
                h = 0;
                if (++c == config.cylinders) c = 0;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneSectorReadCommand);

void BM_WholeDriveReadScan(benchmark::State& state) {
    BenchMachine bench("scan");
    platform::PortBackend* backend = bench.open();
    const sim::DriveConfig& config = bench.machine->config().drives[0];
    double simulated_s = 0;
    double wall_s = 0;
    for (auto _ : state) {
        const std::uint64_t clock_before = bench.machine->board_state().clock_ns;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < config.cylinders; ++c)
            for (int h = 0; h < config.heads; ++h)
                for (int s = 1; s <= config.factory_sectors; ++s) {
                    engine_read(backend, c, h, s);
                    benchmark::DoNotOptimize(engine_read(backend, c, h, s));
                }
        wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        simulated_s += static_cast<double>(bench.machine->board_state().clock_ns - clock_before) * 1e-9;
    }
    state.counters["simulated_s"] = simulated_s / static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall_s / static_cast<double>(state.iterations());
    state.counters["speedup"] = simulated_s / wall_s;
}
BENCHMARK(BM_WholeDriveReadScan)->Unit(benchmark::kMillisecond)->Iterations(1);

// One one-sector command as the test tool's engine issues it: the task file
// and command byte, one-step polls for the end of busy and for DRQ, the
// block into bytes, and the status reads around them.
void engine_command(platform::PortBackend* p, std::uint8_t command, int cylinder, int head, int sector) {
    static constexpr auto not_busy = platform::StatusCondition::bits_are(0x80, 0);
    static constexpr auto busy_ended = platform::StatusCondition::bits_are_not(0x88, 0x80);
    static constexpr auto drq_or_refused =
        platform::StatusCondition::bits_are(0x08, 0x08) | platform::StatusCondition::bits_are(0x81, 0x01);
    std::uint8_t bytes[512];
    write_task_file(p, cylinder, head, sector);
    p->out(0x1F7, command);
    p->poll_until(0x1F7, busy_ended, 1000000);
    if ((command & 0xF0) == 0x20) {
        p->in(0x1F7);
        if (p->poll_until(0x1F7, drq_or_refused, 1000000).status & 0x08) p->in_word_bytes(0x1F0, bytes, 256);
        p->poll_until(0x1F7, not_busy, 1000000);
        p->in(0x1F7);
        p->in(0x1F7);
    }
    p->in(0x1F7);
    benchmark::DoNotOptimize(bytes);
}

// The test tool's whole-drive scans at their defaults: read (every sector
// twice, first Arg 0x21) and read verify (every sector once, 0x41), one
// sector a command, with the journal on (second Arg 1) or off (0); an
// iteration is a whole pass over a never-written drive.
void BM_EngineScan(benchmark::State& state) {
    BenchMachine bench("engine-scan", state.range(1) != 0);
    platform::PortBackend* backend = bench.open();
    const sim::DriveConfig& config = bench.machine->config().drives[0];
    const auto command = static_cast<std::uint8_t>(state.range(0));
    const int reads = command == 0x21 ? 2 : 1;
    double simulated_s = 0;
    std::uint64_t commands = 0;
    for (auto _ : state) {
        const std::uint64_t clock_before = bench.machine->board_state().clock_ns;
        for (int c = 0; c < config.cylinders; ++c)
            for (int h = 0; h < config.heads; ++h)
                for (int s = 1; s <= config.factory_sectors; ++s)
                    for (int r = 0; r < reads; ++r) engine_command(backend, command, c, h, s);
        simulated_s += static_cast<double>(bench.machine->board_state().clock_ns - clock_before) * 1e-9;
        commands += static_cast<std::uint64_t>(config.cylinders) * config.heads * config.factory_sectors * reads;
    }
    state.counters["simulated_s"] = simulated_s / static_cast<double>(state.iterations());
    // Wall seconds a command (shown as 108n for 108 ns).
    state.counters["per_command"] =
        benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineScan)->ArgsProduct({{0x21, 0x41}, {1, 0}})->Unit(benchmark::kMillisecond);

// One format command, the table giving `slots` good slots numbered in order.
void engine_format(platform::PortBackend* p, int cylinder, int head, int slots) {
    std::uint16_t table[256];
    for (int w = 0; w < 256; ++w) table[w] = w < slots ? static_cast<std::uint16_t>((w + 1) << 8) : 0xFFFF;
    p->out(0x1F6, static_cast<std::uint8_t>(0xA0 | head));
    p->out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
    p->out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
    p->out(0x1F2, static_cast<std::uint8_t>(slots));
    p->out(0x1F7, 0x50);
    while ((p->in(0x1F7) & 0x08) == 0) {}
    p->out_words(0x1F0, table, 256);
    while (p->in(0x1F7) & 0x80) {}
}

// Every track of a fresh default drive formatted once, track after track
// (one benchmark iteration a track): Arg 0 on an image with the table of
// tracks, Arg 1 on one of version 1, without it.
void BM_FormatEveryTrack(benchmark::State& state) {
    BenchMachine bench(state.range(0) == 0 ? "format-table" : "format-records");
    const sim::DriveConfig config;
    if (state.range(0) == 1)
        sim_test::make_image_without_table(bench.dir + "/media.img", config.cylinders, config.heads);
    platform::PortBackend* backend = bench.open();
    const std::uint64_t clock_before = bench.machine->board_state().clock_ns;
    const auto start = std::chrono::steady_clock::now();
    int track = 0;
    for (auto _ : state) {
        engine_format(backend, track / config.heads, track % config.heads, config.factory_sectors);
        ++track;
    }
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double simulated_s = static_cast<double>(bench.machine->board_state().clock_ns - clock_before) * 1e-9;
    if (bench.machine->in(0x1F7) != 0x50) std::abort();
    state.counters["speedup"] = simulated_s / wall_s;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatEveryTrack)->Arg(0)->Arg(1)->Iterations(969 * 9)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
