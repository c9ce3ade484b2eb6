// SPDX-License-Identifier: MIT
// The fast remainders give, bit for bit, what the long division of the
// codeword by g(x), one bit at a time, gives: each method on its own,
// whichever this CPU would choose (the tables are what CPUs without
// carry-less multiplication run), and the check bytes built on them; and
// the decoding finds what trying every position for a small burst with the
// codeword's remainder finds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ecc/ecc.h"
#include "platform/ecc/ecc_remainder.h"
#include "tests/shared/ecc_reference.h"

namespace {

using ecc::CHECK_BYTES;
using ecc::CODEWORD_BYTES;
using ecc::DATA_BYTES;

using Sector = std::array<std::uint8_t, DATA_BYTES>;

struct Sample {
    std::string name;
    Sector data;
};

Sector filled(std::uint8_t value) {
    Sector s;
    s.fill(value);
    return s;
}

Sector random_sector(std::mt19937& rng) {
    Sector s;
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    return s;
}

// Sectors where a wrong fold constant, lane order, byte order or final
// reduction shows: uniform fills, one bit or byte at every place, and
// random data confined to the front or the back (so each lane and each
// block boundary in turn holds the only non-zero data).
std::vector<Sample> edge_samples() {
    std::vector<Sample> samples;
    samples.push_back({"zeros", filled(0x00)});
    samples.push_back({"ones", filled(0xFF)});
    samples.push_back({"0x55", filled(0x55)});
    samples.push_back({"0xAA", filled(0xAA)});
    for (int bit = 0; bit < DATA_BYTES * 8; ++bit) {
        Sector s = filled(0x00);
        s[bit / 8] = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        samples.push_back({"one bit at " + std::to_string(bit), s});
        Sector t = filled(0xFF);
        t[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        samples.push_back({"one zero bit at " + std::to_string(bit), t});
    }
    std::mt19937 rng(42);
    for (int bytes = 1; bytes <= DATA_BYTES; bytes += (bytes < 40 ? 1 : 7)) {
        const Sector r = random_sector(rng);
        Sector front = filled(0x00), back = filled(0x00);
        std::memcpy(front.data(), r.data(), bytes);
        std::memcpy(back.data() + DATA_BYTES - bytes, r.data(), bytes);
        samples.push_back({"random first " + std::to_string(bytes) + " bytes", front});
        samples.push_back({"random last " + std::to_string(bytes) + " bytes", back});
    }
    return samples;
}

struct Method {
    const char* name;
    std::uint64_t (*remainder)(const std::uint8_t*);
    bool (*available)();
};

bool always() { return true; }

const Method METHODS[] = {
    {"chosen", ecc::remainder::of, always},
    {"tables", ecc::remainder::by_tables, always},
    {"clmul", ecc::remainder::by_clmul, ecc::remainder::clmul_supported},
    {"wide_clmul", ecc::remainder::by_wide_clmul, ecc::remainder::wide_clmul_supported},
};

class EccRemainder : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " method";
    }
};

TEST_P(EccRemainder, MatchesTheReferenceOnEdgeData) {
    for (const auto& sample : edge_samples()) {
        ASSERT_EQ(GetParam().remainder(sample.data.data()), ecc_reference::remainder_of(sample.data.data()))
            << sample.name;
    }
}

TEST_P(EccRemainder, MatchesTheReferenceOnRandomDataAtAnyAlignment) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> buffer(DATA_BYTES + 16);
    for (int round = 0; round < 4000; ++round) {
        for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
        const std::uint8_t* data = buffer.data() + round % 16;
        ASSERT_EQ(GetParam().remainder(data), ecc_reference::remainder_of(data)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, EccRemainder, ::testing::ValuesIn(METHODS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EccAgainstReference, CheckBytesMatch) {
    std::mt19937 rng(11);
    std::vector<Sector> sectors = {filled(0x00), filled(0xFF)};
    for (int i = 0; i < 200; ++i) sectors.push_back(random_sector(rng));
    for (const auto& s : sectors) { ASSERT_EQ(ecc::compute_check(s.data()), ecc_reference::compute_check(s.data())); }
}

// Codewords clean and damaged in every way the board meets (bursts short
// and long anywhere, scattered bits, check bytes of other data), decoded at
// every kind of span: outcome, record and the bytes left behind all match.
TEST(EccAgainstReference, DecodingMatches) {
    using Codeword = std::array<std::uint8_t, CODEWORD_BYTES>;
    std::mt19937 rng(13);
    auto codeword_of = [](const Sector& data) {
        Codeword cw{};
        std::memcpy(cw.data(), data.data(), DATA_BYTES);
        const auto check = ecc_reference::compute_check(data.data());
        std::memcpy(cw.data() + DATA_BYTES, check.data(), CHECK_BYTES);
        return cw;
    };
    auto flip_bit = [](Codeword& cw, unsigned bit) { cw[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8)); };
    const int spans[] = {-1, 0, 3, 5, 11, 12, 13};
    for (int round = 0; round < 3000; ++round) {
        Codeword cw = codeword_of(round % 5 == 0 ? filled(0x00) : random_sector(rng));
        switch (round % 4) {
            case 0:  // clean
                break;
            case 1: {  // one burst of 1..24 bits
                const unsigned length = 1 + rng() % 24;
                const unsigned first = rng() % (CODEWORD_BYTES * 8 - length + 1);
                flip_bit(cw, first);
                if (length > 1) flip_bit(cw, first + length - 1);
                for (unsigned i = 1; i + 1 < length; ++i) {
                    if (rng() & 1) flip_bit(cw, first + i);
                }
                break;
            }
            case 2:  // scattered bits
                for (unsigned n = 1 + rng() % 4; n > 0; --n) flip_bit(cw, rng() % (CODEWORD_BYTES * 8));
                break;
            default:  // check bytes of other data
                for (int i = 0; i < CHECK_BYTES; ++i) cw[DATA_BYTES + i] = static_cast<std::uint8_t>(rng());
                break;
        }
        const int span = spans[round % std::size(spans)];
        Codeword ours = cw, theirs = cw;
        const auto d = ecc::decode(ours.data(), ours.data() + DATA_BYTES, span);
        const auto r = ecc_reference::decode(theirs.data(), theirs.data() + DATA_BYTES, span);
        ASSERT_EQ(d.outcome, r.outcome) << "round " << round;
        ASSERT_EQ(d.byte_offset, r.byte_offset) << "round " << round;
        ASSERT_EQ(d.pattern, r.pattern) << "round " << round;
        ASSERT_EQ(d.burst_bits, r.burst_bits) << "round " << round;
        ASSERT_EQ(ours, theirs) << "round " << round;
    }
}

}  // namespace
