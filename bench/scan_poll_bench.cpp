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
    std::vector<std::string> env_text = {"CV4900_MACHINE=" + dir, std::string("CV4900_SIM_POLLS=") + polls};
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = std::string(CV4900_BIN_DIR) + "/vex";
    std::vector<char*> argv = {program.data(), const_cast<char*>(command_file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::chrono::duration<double>(end - start).count();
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
