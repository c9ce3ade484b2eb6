// SPDX-License-Identifier: MIT
// The resident memory of vex's whole-drive passes over a drive of 4096
// cylinders and 16 heads whose every sector holds data (1.2 GiB of
// records): ra, rva and, for comparison, ra of the same drive never
// written. Each pass is vex run as a program; its peak resident set is the
// one the kernel reports for it at its end (wait4), the image's mapped
// pages included. Also the drive time over the wall time of each pass.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/vex_run.h"
#include "platform/ecc/ecc.h"
#include "platform/sim/machine.h"

extern char** environ;

namespace {

constexpr int CYLINDERS = 4096;
constexpr int HEADS = 16;
constexpr int SECTORS = 36;

std::string machine_dir(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("cv4900-bench-memory-" + std::string(name) + "-" + std::to_string(getpid())))
        .string();
}

std::unique_ptr<sim::Machine> open_machine(const std::string& dir) {
    std::string error;
    auto machine = sim::Machine::open(dir, "scan_memory_bench", sim::Machine::WhenMissing::Fail, error);
    if (!machine) std::abort();
    return machine;
}

// A new machine of the big drive; with `written`, every sector of it holds
// random data with its check bytes, laid down a track at a time.
void make_drive(const std::string& dir, bool written) {
    std::filesystem::remove_all(dir);
    {
        std::string error;
        sim::MachineLock lock;
        sim::MachineConfig config;
        config.drives[0].cylinders = CYLINDERS;
        config.drives[0].heads = HEADS;
        if (!lock.acquire(dir, "scan_memory_bench", error) || !sim::create_machine(lock.directory(), config, error))
            std::abort();
    }
    if (!written) return;
    auto machine = open_machine(dir);
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(SECTORS) * ecc::DATA_BYTES);
    std::vector<ecc::CheckBytes> check(SECTORS);
    std::vector<sim::MediaImage::SlotContent> slots(SECTORS);
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            for (int k = 0; k < SECTORS; ++k) {
                std::uint8_t* sector = data.data() + static_cast<std::size_t>(k) * ecc::DATA_BYTES;
                for (int i = 0; i < ecc::DATA_BYTES; i += 8) {
                    const std::uint64_t word = random();
                    std::memcpy(sector + i, &word, sizeof word);
                }
                check[static_cast<std::size_t>(k)] = ecc::compute_check(sector);
                slots[static_cast<std::size_t>(k)] = {k, sector, check[static_cast<std::size_t>(k)].data()};
            }
            if (!machine->media().write_slots(c, h, slots)) std::abort();
        }
}

struct Pass {
    double wall_s = 0;
    double drive_s = 0;
    double peak_mib = 0;
};

// Runs vex with the command file on the machine in `dir`.
Pass run_vex(const std::string& dir, const std::string& commands) {
    const std::string command_file = dir + "/pass.cmd";
    std::ofstream(command_file) << "cyl:" << CYLINDERS << ",heads:" << HEADS << "\n" << commands << "\n";
    const std::uint64_t before_ns = open_machine(dir)->board_state().clock_ns;
    const VexRun run = run_vex_program(dir, command_file);
    Pass pass;
    pass.wall_s = run.wall_s;
    pass.drive_s = static_cast<double>(open_machine(dir)->board_state().clock_ns - before_ns) / 1e9;
    pass.peak_mib = run.peak_mib;
    return pass;
}

// Arg 0: the drive written; 1: never written. The label names the pass.
void BM_BigDrivePassResident(benchmark::State& state, const char* commands) {
    const bool written = state.range(0) == 0;
    const std::string dir = machine_dir(written ? "written" : "fresh");
    make_drive(dir, written);
    Pass pass;
    for (auto _ : state) {
        pass = run_vex(dir, commands);
        state.SetIterationTime(pass.wall_s);
    }
    std::filesystem::remove_all(dir);
    state.SetLabel(std::string(commands) + (written ? ", every sector written" : ", never written"));
    state.counters["peak_MiB"] = pass.peak_mib;
    state.counters["drive_over_wall"] = pass.drive_s / pass.wall_s;
}
BENCHMARK_CAPTURE(BM_BigDrivePassResident, ra, "ra")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_BigDrivePassResident, rva, "rva")
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
