// SPDX-License-Identifier: MIT
// What the command journal costs. vex's whole-drive read scan (ra) on the
// default drive without defects, run as the program, with the journal on
// (the default million records) and off (journal = 0), the two taken in
// turn in every iteration so both see the same load:
//   - Fresh: a new machine for every run, so the journal file is new;
//   - Steady: one machine of each kind, its journal filled past a lap of
//     the ring before the first run, used run after run;
//   - SteadyUncached: the same, every file of the machine dropped from the
//     page cache before each run, so the journal's pages come back from
//     the disk.
// Each reports on_s and off_s (mean wall seconds) and on_over_off, the
// median of the iterations' ratios.
//
// BM_JournalRecord times the writer alone, one command's record after
// another: on a new journal (its pages given by the kernel as the ring
// fills) and on one filled before (its pages in the page cache).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/vex_run.h"
#include "platform/sim/board_state.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string bench_dir(const std::string& name) {
    return (fs::temp_directory_path() / ("cv4900-journal-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

void make_machine(const std::string& dir, bool journal) {
    fs::remove_all(dir);
    std::string error;
    sim::MachineLock lock;
    sim::MachineConfig config;  // the default drive, without defects
    config.journal = journal ? config.journal : 0;
    if (!lock.acquire(dir, "journal_bench", error) || !sim::create_machine(lock.directory(), config, error))
        std::abort();
}

// Runs `vex ra.cmd` on the machine in `dir`; returns the wall time in seconds.
double run_vex_ra(const std::string& dir) {
    const std::string command_file = dir + "/ra.cmd";
    std::ofstream(command_file) << "ra\n";
    return run_vex_program(dir, command_file).wall_s;
}

// Writes every file of the machine to the disk and drops it from the page
// cache.
void drop_from_page_cache(const std::string& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const int fd = open(entry.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        (void)fdatasync(fd);
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

enum class Case { fresh, steady, steady_uncached };

void BM_VexRaJournalOnOff(benchmark::State& state) {
    const auto which = static_cast<Case>(state.range(0));
    const std::string on_dir = bench_dir("on");
    const std::string off_dir = bench_dir("off");
    if (which != Case::fresh) {
        make_machine(on_dir, true);
        make_machine(off_dir, false);
        // Two scans of 627 912 commands each fill the million-record ring
        // and begin its second lap.
        for (int i = 0; i < 2; ++i) {
            (void)run_vex_ra(on_dir);
            (void)run_vex_ra(off_dir);
        }
    }
    double on_s = 0;
    double off_s = 0;
    std::vector<double> ratios;
    bool on_first = true;
    for (auto _ : state) {
        double pair[2] = {0, 0};  // on, off
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == on_first;
            const std::string& dir = on ? on_dir : off_dir;
            if (which == Case::fresh) make_machine(dir, on);
            if (which == Case::steady_uncached) drop_from_page_cache(dir);
            pair[on ? 0 : 1] = run_vex_ra(dir);
        }
        on_first = !on_first;
        on_s += pair[0];
        off_s += pair[1];
        ratios.push_back(pair[0] / pair[1]);
        state.SetIterationTime(pair[0] + pair[1]);
    }
    fs::remove_all(on_dir);
    fs::remove_all(off_dir);
    std::sort(ratios.begin(), ratios.end());
    const auto n = static_cast<double>(state.iterations());
    state.SetLabel(which == Case::fresh ? "fresh machine" : which == Case::steady ? "steady" : "steady, uncached");
    state.counters["on_s"] = on_s / n;
    state.counters["off_s"] = off_s / n;
    state.counters["on_over_off"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_VexRaJournalOnOff)
    ->Arg(static_cast<int>(Case::fresh))
    ->Arg(static_cast<int>(Case::steady))
    ->Arg(static_cast<int>(Case::steady_uncached))
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A million records, one command after another, into a new journal (arg 0)
// or one whose ring was filled before (arg 1).
void BM_JournalRecord(benchmark::State& state) {
    const bool filled = state.range(0) == 1;
    const std::string dir = bench_dir("record");
    constexpr std::uint64_t records = 1000000;
    sim::BoardState board{};
    board.command = 0x20;
    board.count = 1;
    board.drives[0].logical_sectors = 36;
    board.drives[0].logical_heads = 9;
    sim::CommandTally tally;
    tally.sectors = 1;
    auto write_ring = [&](const std::string& at) {
        std::string error;
        sim::MachineDirectory machine;
        if (!machine.open(at, sim::MachineDirectory::IfMissing::Make, error)) std::abort();
        auto journal = sim::CommandJournal::open(machine, records, "bench", error);
        if (!journal) std::abort();
        for (std::uint64_t i = 0; i < records; ++i) {
            board.clock_ns += 1000;
            board.sector = static_cast<std::uint8_t>(1 + i % 36);
            journal->started(board, board.drives[0]);
            board.clock_ns += 1000;
            journal->ended(board, tally);
        }
    };
    fs::remove_all(dir);
    if (filled) write_ring(dir);
    for (auto _ : state) {
        if (!filled) {
            state.PauseTiming();
            fs::remove_all(dir);
            state.ResumeTiming();
        }
        write_ring(dir);
    }
    fs::remove_all(dir);
    state.SetLabel(filled ? "ring filled before" : "new journal");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
}
BENCHMARK(BM_JournalRecord)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
