// SPDX-License-Identifier: MIT
// The status read as a program makes it: platform::port_in on the backend
// platform::start opened (the platform's own checks come in only while a
// stop or a terminal redraw is pending). Beside the board's status read and
// the bare indirect call of sim_bench, it shows what the program's path
// adds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace {

std::string machine_dir;

void remove_machine() { std::filesystem::remove_all(machine_dir); }

// A default drive without defects in a temporary directory, opened the
// way every program opens its machine.
void start_platform_once() {
    if (!machine_dir.empty()) return;
    machine_dir =
        (std::filesystem::temp_directory_path() / ("cv4900-bench-program-" + std::to_string(getpid()))).string();
    std::string error;
    {
        sim::MachineLock lock;
        sim::MachineConfig config;
        if (!lock.acquire(machine_dir, "program_port_bench", error) ||
            !sim::create_machine(lock.directory(), config, error))
            std::abort();
    }
    // Registered before start, so it runs after the platform's own exit
    // path has saved and unlocked the machine.
    std::atexit(remove_machine);
    setenv("CV4900_MACHINE", machine_dir.c_str(), 1);
    setenv("CV4900_HARDWARE", "sim", 1);
    platform::start("program_port_bench", platform::Display::Console);
}

void BM_ProgramStatusRead(benchmark::State& state) {
    start_platform_once();
    for (auto _ : state) benchmark::DoNotOptimize(platform::port_in(0x1F7));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramStatusRead);

}  // namespace

BENCHMARK_MAIN();
