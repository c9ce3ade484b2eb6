// SPDX-License-Identifier: MIT
// vex's random pattern (pat:7) filling one 512-byte sector, as a write
// command regenerates it, beside the shift register stepped bit by bit,
// which gives the same bytes; and the buffer comparison of rt over a
// sector that matches, beside a byte-by-byte search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/shared/random_pattern_reference.h"
#include "vex/controller/controller.h"

namespace {

using random_pattern_reference::bit_serial_fill;

constexpr int SECTOR = 512;

void BM_RandomFillSector(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(SECTOR);
    std::uint16_t seed = 1234;
    for (auto _ : state) {
        random_fill(seed, buffer.data(), SECTOR);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomFillSector);

void BM_RandomFillSectorBitSerial(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(SECTOR);
    std::uint16_t seed = 1234;
    for (auto _ : state) {
        bit_serial_fill(seed, buffer.data(), SECTOR);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomFillSectorBitSerial);

void BM_CompareMatchingSector(benchmark::State& state) {
    std::vector<std::uint8_t> a(SECTOR);
    std::uint16_t seed = 1234;
    random_fill(seed, a.data(), SECTOR);
    const std::vector<std::uint8_t> b = a;
    for (auto _ : state) benchmark::DoNotOptimize(compare_bytes(a.data(), b.data(), SECTOR));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareMatchingSector);

// The same, byte by byte.
int compare_byte_by_byte(const std::uint8_t* a, const std::uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return -1;
}

void BM_CompareMatchingSectorByteByByte(benchmark::State& state) {
    std::vector<std::uint8_t> a(SECTOR);
    std::uint16_t seed = 1234;
    random_fill(seed, a.data(), SECTOR);
    const std::vector<std::uint8_t> b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare_byte_by_byte(a.data(), b.data(), static_cast<int>(state.range(0))));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareMatchingSectorByteByByte)->Arg(SECTOR);

}  // namespace

BENCHMARK_MAIN();
