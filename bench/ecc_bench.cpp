// SPDX-License-Identifier: MIT
// The ECC on one sector: the check bytes the board writes, the decode of a
// clean sector it reads, and both together, for random data and for a zero
// sector; each by the bit-by-bit long division the tests hold the board to
// (Reference), by the remainder methods one by one, and as the board calls
// it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "platform/ecc/ecc.h"
#include "platform/ecc/ecc_remainder.h"
#include "tests/shared/ecc_reference.h"

namespace {

using ecc::CHECK_BYTES;
using ecc::CODEWORD_BYTES;
using ecc::DATA_BYTES;

// Times sector ECC routines through function templates that take the routine as a template
// argument and the sector's content at run time. Each bench builds one codeword before its timed
// loop and reuses it in every iteration, so setup cost stays out of the figures. A table pairs
// names with instantiated benches, and main registers each pair once per content before the
// library parses its flags and runs them.
enum class Content { Random, Zero };

// Data and check bytes share one array, the check bytes directly after the data. The 64-byte
// alignment keeps the buffer's offset within a cache line the same in every bench, so timings
// don't shift with stack placement.
struct Codeword {
    alignas(64) std::array<std::uint8_t, CODEWORD_BYTES> bytes{};
    std::uint8_t* data() { return bytes.data(); }
    std::uint8_t* check() { return bytes.data() + DATA_BYTES; }
};

// Zero content relies on the array's value initialization. The check bytes come from the reference
// for either content, so the board's decode is timed on a codeword it did not produce itself.
Codeword make_codeword(Content content) {
    Codeword cw;
    if (content == Content::Random) {
        // The fixed seed gives every bench and every run the same bytes, which keeps results
        // comparable.
        std::mt19937 rng(1);
        for (int i = 0; i < DATA_BYTES; ++i) cw.bytes[i] = static_cast<std::uint8_t>(rng());
    }
    const auto check = ecc_reference::compute_check(cw.data());
    for (int i = 0; i < CHECK_BYTES; ++i) cw.check()[i] = check[i];
    return cw;
}

void count_sectors(benchmark::State& state, int sectors_per_iteration) {
    // The cast comes first so that the whole product is computed in 64 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DATA_BYTES * sectors_per_iteration);
}

// The methods are template arguments, so each loop makes a direct call.
template <std::uint64_t (*Remainder)(const std::uint8_t*)>
void remainder_bench(benchmark::State& state, Content content) {
    if ((Remainder == ecc::remainder::by_clmul && !ecc::remainder::clmul_supported()) ||
        (Remainder == ecc::remainder::by_wide_clmul && !ecc::remainder::wide_clmul_supported())) {
        state.SkipWithError("this CPU cannot run the method");
        return;
    }
    Codeword cw = make_codeword(content);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cw.bytes);
        benchmark::DoNotOptimize(Remainder(cw.data()));
    }
    count_sectors(state, 1);
}

template <ecc::CheckBytes (*ComputeCheck)(const std::uint8_t*)>
void check_bytes_bench(benchmark::State& state, Content content) {
    Codeword cw = make_codeword(content);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cw.bytes);
        benchmark::DoNotOptimize(ComputeCheck(cw.data()));
    }
    count_sectors(state, 1);
}

template <ecc::Decoded (*Decode)(std::uint8_t*, std::uint8_t*, int)>
void clean_decode_bench(benchmark::State& state, Content content) {
    Codeword cw = make_codeword(content);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cw.bytes);
        benchmark::DoNotOptimize(Decode(cw.data(), cw.check(), 11));
    }
    count_sectors(state, 1);
}

// What a sector costs the board when it is written and read back: the
// check bytes, then the decode of the clean codeword.
template <ecc::CheckBytes (*ComputeCheck)(const std::uint8_t*),
          ecc::Decoded (*Decode)(std::uint8_t*, std::uint8_t*, int)>
void write_and_read_bench(benchmark::State& state, Content content) {
    Codeword cw = make_codeword(content);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cw.bytes);
        const auto check = ComputeCheck(cw.data());
        for (int i = 0; i < CHECK_BYTES; ++i) cw.check()[i] = check[i];
        benchmark::DoNotOptimize(Decode(cw.data(), cw.check(), 11));
    }
    count_sectors(state, 2);
}

using Bench = void (*)(benchmark::State&, Content);

struct Entry {
    const char* name;
    Bench bench;
};

const Entry ENTRIES[] = {
    {"Remainder/Reference", remainder_bench<ecc_reference::remainder_of>},
    {"Remainder/Tables", remainder_bench<ecc::remainder::by_tables>},
    {"Remainder/Clmul", remainder_bench<ecc::remainder::by_clmul>},
    {"Remainder/WideClmul", remainder_bench<ecc::remainder::by_wide_clmul>},
    {"Remainder/Chosen", remainder_bench<ecc::remainder::of>},
    {"CheckBytes/Reference", check_bytes_bench<ecc_reference::compute_check>},
    {"CheckBytes/Board", check_bytes_bench<ecc::compute_check>},
    {"CleanDecode/Reference", clean_decode_bench<ecc_reference::decode>},
    {"CleanDecode/Board", clean_decode_bench<ecc::decode>},
    {"CheckBytesAndCleanDecode/Reference", write_and_read_bench<ecc_reference::compute_check, ecc_reference::decode>},
    {"CheckBytesAndCleanDecode/Board", write_and_read_bench<ecc::compute_check, ecc::decode>},
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& entry : ENTRIES) {
        for (auto [suffix, content] : {std::pair{"/random", Content::Random}, std::pair{"/zero", Content::Zero}}) {
            // The lambda runs long after this loop has ended, so it holds its own copies of the
            // function pointer and the content.
            benchmark::RegisterBenchmark(
                (std::string(entry.name) + suffix).c_str(),
                [bench = entry.bench, content = content](benchmark::State& state) { bench(state, content); });
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program with 1
    // before a bench runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
