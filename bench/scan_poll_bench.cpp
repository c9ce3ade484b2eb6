// SPDX-License-Identifier: MIT
// vex's whole-drive read scan (ra) on a fresh default drive without
// defects, run as the program, with the board answering every status poll
// in one step and, for comparison, read by read (CV4900_SIM_POLLS): the
// simulated drive time over the wall time of the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/vex_run.h"
#include "platform/sim/machine.h"

extern char** environ;

namespace {

std::uint64_t board_clock_ns(const std::string& dir) {
    std::string error;
    const auto machine = sim::Machine::open(dir, "scan_poll_bench", sim::Machine::WhenMissing::Fail, error);
    if (!machine) std::abort();
    return machine->board_state().clock_ns;
}

// Runs `vex ra.cmd` on the machine in `dir`; returns the wall time in seconds.
double run_vex_ra(const std::string& dir, const char* polls) {
    const std::string command_file = dir + "/ra.cmd";
    std::ofstream(command_file) << "ra\n";
    return run_vex_program(dir, command_file, {std::string("CV4900_SIM_POLLS=") + polls}).wall_s;
}

void BM_VexWholeDriveRa(benchmark::State& state) {
    const char* polls = state.range(0) == 0 ? "one-step" : "read-by-read";
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("cv4900-bench-ra-" + std::to_string(getpid()))).string();
    double wall_s = 0;
    double drive_s = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        {
            std::string error;
            sim::MachineLock lock;
            sim::MachineConfig config;  // the default drive, without defects
            if (!lock.acquire(dir, "scan_poll_bench", error) || !sim::create_machine(lock.directory(), config, error))
                std::abort();
        }
        const std::uint64_t before_ns = board_clock_ns(dir);
        const double wall = run_vex_ra(dir, polls);
        state.SetIterationTime(wall);
        wall_s += wall;
        drive_s += static_cast<double>(board_clock_ns(dir) - before_ns) / 1e9;
    }
    std::filesystem::remove_all(dir);
    state.SetLabel(polls);
    state.counters["drive_s"] = drive_s / static_cast<double>(state.iterations());
    state.counters["drive_over_wall"] = drive_s / wall_s;
}
BENCHMARK(BM_VexWholeDriveRa)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
