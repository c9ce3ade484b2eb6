// SPDX-License-Identifier: MIT
// How closely a paced board keeps its time, and what CPU it takes: a
// verify of track after track on the default drive at paces 1, 50 and
// 1000, the board's clock and the wall clock noted after every command;
// the worst gap between drive time / pace and wall time over any stretch
// of at least a second, in percent of the stretch. Then vex's whole-drive
// read-verify scan (rva) as a program at pace 1, its CPU time (user and
// system, from the kernel's account of the child) over its wall time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/machine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string make_default_drive(const char* name) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             (std::string("cv4900-bench-") + name + "-" + std::to_string(getpid())))
                                .string();
    std::filesystem::remove_all(dir);
    sim::MachineConfig config;  // the default drive, without defects
    std::string error;
    sim::MachineLock lock;
    if (!lock.acquire(dir, "pace_bench", error) || !sim::create_machine(lock.directory(), config, error)) std::abort();
    return dir;
}

double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Sample {
    double wall_s;
    double drive_s;
};

// The worst |drive / pace - wall| over every stretch between two samples
// at least a second apart, in percent of the stretch.
double worst_stretch_error_pct(const std::vector<Sample>& samples, double pace) {
    double worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (std::size_t j = i + 1; j < samples.size(); ++j) {
            const double wall = samples[j].wall_s - samples[i].wall_s;
            if (wall < 1.0) continue;
            const double drive = samples[j].drive_s - samples[i].drive_s;
            worst = std::max(worst, std::abs(drive / pace - wall) / wall * 100);
        }
    }
    return worst;
}

// Verifies track after track (36 sectors a command, as velta does) for
// `seconds` of wall time.
void BM_PacedVerify(benchmark::State& state) {
    const double pace = static_cast<double>(state.range(0));
    const double seconds = static_cast<double>(state.range(1));
    const std::string dir = make_default_drive("pace");
    std::string error;
    auto machine = sim::Machine::open(dir, "pace_bench", sim::Machine::WhenMissing::Fail, error);
    if (!machine) std::abort();
    machine->set_pace(pace);
    const auto not_busy = platform::StatusCondition::bits_are(0x80, 0);
    std::vector<Sample> samples;
    double cpu_share = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        const double drive_start = static_cast<double>(machine->board_state().clock_ns) / 1e9;
        for (int track = 0;; ++track) {
            const int cylinder = track / 9 % 969;
            machine->out(0x1F6, static_cast<std::uint8_t>(0xA0 | (track % 9)));
            machine->out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
            machine->out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
            machine->out(0x1F3, 1);
            machine->out(0x1F2, 36);
            machine->out(0x1F7, 0x41);
            machine->poll_until(0x1F7, not_busy, UINT64_MAX);
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            samples.push_back({wall, static_cast<double>(machine->board_state().clock_ns) / 1e9 - drive_start});
            if (wall >= seconds) break;
        }
        const double wall = samples.back().wall_s;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        cpu_share = (cpu_seconds(after) - cpu_seconds(before)) / wall;
        state.SetIterationTime(wall);
    }
    machine.reset();
    std::filesystem::remove_all(dir);
    state.counters["worst_stretch_error_pct"] = worst_stretch_error_pct(samples, pace);
    state.counters["whole_run_error_pct"] =
        (samples.back().drive_s / pace - samples.back().wall_s) / samples.back().wall_s * 100;
    state.counters["cpu_pct"] = cpu_share * 100;
    state.counters["commands"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_PacedVerify)
    ->Args({1, 5})
    ->Args({50, 3})
    ->Args({1000, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

std::uint64_t board_clock_ns(const std::string& dir) {
    std::string error;
    const auto machine = sim::Machine::open(dir, "pace_bench", sim::Machine::WhenMissing::Fail, error);
    if (!machine) std::abort();
    return machine->board_state().clock_ns;
}

// vex's rva at pace 1 for five seconds, then Ctrl-C.
void BM_VexRvaAtPaceOne(benchmark::State& state) {
    const std::string dir = make_default_drive("pace-rva");
    const std::string command_file = dir + "/rva.cmd";
    std::ofstream(command_file) << "rva\n";
    std::vector<std::string> env_text = {"CV4900_MACHINE=" + dir, "CV4900_PACE=1"};
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = std::string(CV4900_BIN_DIR) + "/vex";
    std::vector<char*> argv = {program.data(), const_cast<char*>(command_file.c_str()), nullptr};
    double cpu_share = 0;
    double drive_over_wall = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Standard input stays open and silent, so no key ends the scan.
        int silent[2];
        if (pipe(silent) != 0) std::abort();
        posix_spawn_file_actions_adddup2(&actions, silent[0], 0);
        posix_spawn_file_actions_addclose(&actions, silent[1]);
        const std::uint64_t drive_before = board_clock_ns(dir);
        const auto start = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(silent[0]);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        kill(pid, SIGINT);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        close(silent[1]);
        cpu_share = cpu_seconds(usage) / wall;
        drive_over_wall = static_cast<double>(board_clock_ns(dir) - drive_before) / 1e9 / wall;
        state.SetIterationTime(wall);
    }
    std::filesystem::remove_all(dir);
    state.counters["cpu_pct"] = cpu_share * 100;
    state.counters["drive_over_wall"] = drive_over_wall;
}
BENCHMARK(BM_VexRvaAtPaceOne)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
