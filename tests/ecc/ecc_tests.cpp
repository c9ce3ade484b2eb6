// SPDX-License-Identifier: MIT
// The board's ECC: every correctable burst is corrected exactly, longer
// bursts are detected, and the correction record names the burst.
#include "platform/ecc/ecc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

using ecc::CHECK_BYTES;
using ecc::CODEWORD_BYTES;
using ecc::DATA_BYTES;
using ecc::Outcome;

constexpr int CODEWORD_BITS = CODEWORD_BYTES * 8;

using Codeword = std::array<std::uint8_t, CODEWORD_BYTES>;

Codeword make_codeword(std::uint32_t seed) {
    Codeword cw{};
    std::mt19937 rng(seed);
    for (int i = 0; i < DATA_BYTES; ++i) cw[i] = static_cast<std::uint8_t>(rng());
    auto check = ecc::compute_check(cw.data());
    std::copy(check.begin(), check.end(), cw.begin() + DATA_BYTES);
    return cw;
}

ecc::Decoded decode(Codeword& cw, int span) { return ecc::decode(cw.data(), cw.data() + DATA_BYTES, span); }

// `pattern` holds the burst MSB first in its low `length` bits: bit
// (length - 1) lands on codeword bit `first_bit` (bit 0 = MSB of byte 0).
void flip(Codeword& cw, int first_bit, int length, std::uint32_t pattern) {
    for (int i = 0; i < length; ++i) {
        if ((pattern >> (length - 1 - i)) & 1) {
            int bit = first_bit + i;
            cw[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
}

// A burst of `length` bits: first and last set, the inner bits from `inner`.
std::uint32_t burst_pattern(int length, std::uint32_t inner) {
    if (length == 1) return 1;
    std::uint32_t mask = (1u << (length - 2)) - 1;
    return (1u << (length - 1)) | ((inner & mask) << 1) | 1u;
}

// The record the decoder must give for a burst: three bytes from the byte
// of its first bit, zero past the codeword's end.
void expect_record(const ecc::Decoded& d, int first_bit, int length, std::uint32_t pattern) {
    Codeword zero{};
    std::array<std::uint8_t, CODEWORD_BYTES + 3> flipped{};
    std::copy(zero.begin(), zero.end(), flipped.begin());
    for (int i = 0; i < length; ++i) {
        if ((pattern >> (length - 1 - i)) & 1) {
            int bit = first_bit + i;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    int offset = first_bit / 8;
    ASSERT_EQ(d.byte_offset, offset) << "burst at bit " << first_bit << " length " << length;
    EXPECT_EQ(d.burst_bits, std::bit_width(pattern)) << "burst at bit " << first_bit << " length " << length;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.pattern[i], flipped[offset + i])
            << "burst at bit " << first_bit << " length " << length << " pattern byte " << i;
    }
}

class EccSpan : public ::testing::TestWithParam<int> {};

TEST(Ecc, CleanCodewordsDecodeClean) {
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        Codeword cw = make_codeword(seed);
        Codeword before = cw;
        auto d = decode(cw, 11);
        EXPECT_EQ(d.outcome, Outcome::Clean);
        EXPECT_EQ(cw, before);
    }
    Codeword zeros{};
    EXPECT_EQ(decode(zeros, 5).outcome, Outcome::Clean);  // all-zero data has all-zero check bytes
}

TEST(Ecc, CheckBytesDependOnEveryDataBit) {
    // A single flipped data bit always changes the check bytes (the code
    // has no weight-1 codewords); spot-check a few positions.
    Codeword cw = make_codeword(7);
    auto base = ecc::compute_check(cw.data());
    for (int bit : {0, 1, 7, 8, 2048, 4095}) {
        Codeword altered = cw;
        flip(altered, bit, 1, 1);
        EXPECT_NE(ecc::compute_check(altered.data()), base) << bit;
    }
}

TEST(Ecc, KnownCheckBytes) {
    // Pins the polynomial and bit order: a single 1 in the last data bit is
    // x^56 mod g(x) = x^36 + x^33 + x^23 + x^13 + 1.
    std::array<std::uint8_t, DATA_BYTES> data{};
    data[DATA_BYTES - 1] = 0x01;
    auto check = ecc::compute_check(data.data());
    ecc::CheckBytes expected = {0x00, 0x00, 0x12, 0x00, 0x80, 0x20, 0x01};
    EXPECT_EQ(check, expected);
}

TEST_P(EccSpan, EveryAllOnesBurstUpToSpanIsCorrected) {
    const int span = GetParam();
    const Codeword original = make_codeword(1);
    for (int length = 1; length <= span; ++length) {
        const std::uint32_t pattern = (1u << length) - 1;
        for (int first = 0; first + length <= CODEWORD_BITS; ++first) {
            Codeword cw = original;
            flip(cw, first, length, pattern);
            auto d = decode(cw, span);
            ASSERT_EQ(d.outcome, Outcome::Corrected) << "bit " << first << " length " << length;
            ASSERT_EQ(cw, original) << "bit " << first << " length " << length;
            expect_record(d, first, length, pattern);
        }
    }
}

TEST_P(EccSpan, RandomInnerPatternsUpToSpanAreCorrected) {
    const int span = GetParam();
    const Codeword original = make_codeword(2);
    std::mt19937 rng(1234);
    for (int length = 3; length <= span; ++length) {
        for (int first = 0; first + length <= CODEWORD_BITS; ++first) {
            const std::uint32_t pattern = burst_pattern(length, rng());
            Codeword cw = original;
            flip(cw, first, length, pattern);
            auto d = decode(cw, span);
            ASSERT_EQ(d.outcome, Outcome::Corrected) << "bit " << first << " length " << length;
            ASSERT_EQ(cw, original) << "bit " << first << " length " << length;
            expect_record(d, first, length, pattern);
        }
    }
}

TEST_P(EccSpan, EveryInnerPatternAtSomePositionsIsCorrected) {
    const int span = GetParam();
    const Codeword original = make_codeword(3);
    for (int length = 3; length <= span; ++length) {
        for (int first : {0, 1, 7, 2048, 4095 - length + 1, 4090, 4096, 4100, CODEWORD_BITS - length}) {
            for (std::uint32_t inner = 0; inner < (1u << (length - 2)); ++inner) {
                const std::uint32_t pattern = burst_pattern(length, inner);
                Codeword cw = original;
                flip(cw, first, length, pattern);
                auto d = decode(cw, span);
                ASSERT_EQ(d.outcome, Outcome::Corrected) << "bit " << first << " length " << length;
                ASSERT_EQ(cw, original);
                expect_record(d, first, length, pattern);
            }
        }
    }
}

TEST_P(EccSpan, EveryBurstOfSpanPlusOneIsDetected) {
    const int span = GetParam();
    const Codeword original = make_codeword(4);
    const int length = span + 1;
    std::mt19937 rng(99);
    for (int first = 0; first + length <= CODEWORD_BITS; ++first) {
        for (std::uint32_t pattern : {(1u << length) - 1, burst_pattern(length, 0), burst_pattern(length, rng())}) {
            Codeword cw = original;
            flip(cw, first, length, pattern);
            const Codeword altered = cw;
            auto d = decode(cw, span);
            ASSERT_EQ(d.outcome, Outcome::Uncorrectable) << "bit " << first << " pattern " << pattern;
            ASSERT_EQ(cw, altered) << "an uncorrectable codeword must be left as it is";
        }
    }
}

TEST_P(EccSpan, BurstsOfSpanPlusTwoAreDetected) {
    const int span = GetParam();
    const Codeword original = make_codeword(5);
    const int length = span + 2;
    std::mt19937 rng(77);
    for (int first = 0; first + length <= CODEWORD_BITS; ++first) {
        for (std::uint32_t pattern : {(1u << length) - 1, burst_pattern(length, 0), burst_pattern(length, rng())}) {
            Codeword cw = original;
            flip(cw, first, length, pattern);
            auto d = decode(cw, span);
            ASSERT_EQ(d.outcome, Outcome::Uncorrectable) << "bit " << first << " pattern " << pattern;
        }
    }
}

TEST_P(EccSpan, TheTeccBurstsBehaveAsVexExpects) {
    // The bursts vex's tecc injects into a 512-byte sector of zeros, then
    // the one bit too long that must fail.
    const int span = GetParam();
    const Codeword original = [] {
        Codeword cw{};
        auto check = ecc::compute_check(cw.data());
        std::copy(check.begin(), check.end(), cw.begin() + DATA_BYTES);
        return cw;
    }();
    struct Step {
        int offset, bits;
    };
    std::vector<Step> steps = {{0, 1}, {7, 2}, {2048, 1}, {4088, 1}, {4096, 1}, {4104, 2}, {4112, 3}};
    for (int n = 1; n <= span; ++n) steps.push_back({0, n});
    for (auto [offset, bits] : steps) {
        Codeword cw = original;
        flip(cw, offset, bits, (1u << bits) - 1);
        auto d = decode(cw, span);
        EXPECT_EQ(d.outcome, Outcome::Corrected) << offset << "/" << bits;
        EXPECT_EQ(cw, original);
    }
    Codeword cw = original;
    flip(cw, 0, span + 1, (1u << (span + 1)) - 1);
    EXPECT_EQ(decode(cw, span).outcome, Outcome::Uncorrectable);
}

// The code's own property, over every inner pattern: each burst of at most
// the span has a syndrome of its own (so correction is unique), and no burst
// of span + 1 or span + 2 bits, anywhere, shares a syndrome with one of them
// (so it can never be miscorrected). Syndromes are computed here from the
// generator polynomial, and checked against compute_check on a sample.
constexpr std::uint64_t GENERATOR = 0x0100'0012'0080'2001ULL;  // x^56+x^36+x^33+x^23+x^13+1

std::uint64_t times_x(std::uint64_t a) {
    a <<= 1;
    return (a >> 56) & 1 ? a ^ GENERATOR : a;
}

// The syndrome the decoder sees for a burst (the code is linear, so it is
// the check of the error alone XORed with the error's check bytes).
std::uint64_t syndrome_via_compute_check(int first_bit, int length, std::uint32_t pattern) {
    Codeword e{};
    flip(e, first_bit, length, pattern);
    auto check = ecc::compute_check(e.data());
    std::uint64_t s = 0;
    for (int i = 0; i < CHECK_BYTES; ++i) s = (s << 8) | (check[i] ^ e[DATA_BYTES + i]);
    return s;
}

// Syndromes folded to 23 bits (x^23 = 1): equal syndromes fold equal, so a
// bitmap of the folds rules most values out before the sorted set is asked.
std::uint32_t fold23(std::uint64_t s) {
    constexpr std::uint64_t MASK = (1u << 23) - 1;
    return static_cast<std::uint32_t>((s & MASK) ^ ((s >> 23) & MASK) ^ (s >> 46));
}

class SyndromeSet {
public:
    explicit SyndromeSet(std::vector<std::uint64_t> values) : values_(std::move(values)), folds_(1u << 23) {
        std::sort(values_.begin(), values_.end());
        for (auto v : values_) folds_[fold23(v)] = true;
    }
    bool all_distinct() const { return std::adjacent_find(values_.begin(), values_.end()) == values_.end(); }
    bool contains(std::uint64_t v) const {
        return folds_[fold23(v)] && std::binary_search(values_.begin(), values_.end(), v);
    }

private:
    std::vector<std::uint64_t> values_;
    std::vector<bool> folds_;
};

// Calls visit(syndrome, first_bit, length, pattern) for every burst of
// `min_length`..`max_length` bits at every position, every inner pattern.
template <typename Visit>
void for_each_burst(int min_length, int max_length, Visit visit) {
    // at[B] = x^j * B(x) mod g(x) for the current j: the syndrome of the
    // pattern B whose last bit is codeword bit 4151 - j.
    std::vector<std::uint64_t> at(1u << max_length);
    for (std::uint32_t b = 0; b < at.size(); ++b) at[b] = b;
    for (int j = 0; j < CODEWORD_BITS; ++j) {
        for (std::uint32_t b = (1u << (min_length - 1)) | 1u; b < at.size(); b += 2) {
            const int length = std::bit_width(b);
            const int first_bit = CODEWORD_BITS - j - length;
            if (first_bit >= 0) visit(at[b], first_bit, length, b);
        }
        for (auto& s : at) s = times_x(s);
    }
}

TEST_P(EccSpan, NoLongerBurstSharesASyndromeWithACorrectableOne) {
    const int span = GetParam();
    std::vector<std::uint64_t> correctable;
    int sampled = 0;
    for_each_burst(1, span, [&](std::uint64_t syndrome, int first_bit, int length, std::uint32_t pattern) {
        correctable.push_back(syndrome);
        if ((first_bit * 31 + pattern) % 4099 == 0) {
            ++sampled;
            EXPECT_EQ(syndrome, syndrome_via_compute_check(first_bit, length, pattern));
        }
    });
    EXPECT_GT(sampled, 0);
    std::size_t expected = 0;
    for (int length = 1; length <= span; ++length) {
        expected += std::size_t(length == 1 ? 1 : 1u << (length - 2)) * (CODEWORD_BITS - length + 1);
    }
    ASSERT_EQ(correctable.size(), expected);
    SyndromeSet set(std::move(correctable));
    EXPECT_TRUE(set.all_distinct());

    std::size_t longer = 0, confused = 0;
    for_each_burst(span + 1, span + 2, [&](std::uint64_t syndrome, int first_bit, int, std::uint32_t) {
        ++longer;
        if (syndrome == 0 || set.contains(syndrome)) {
            if (++confused < 5) ADD_FAILURE() << "a longer burst at bit " << first_bit << " looks correctable";
        }
    });
    EXPECT_EQ(longer, std::size_t(3u << (span - 1)) * (CODEWORD_BITS - span) - (1u << span));
    EXPECT_EQ(confused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Spans, EccSpan, ::testing::Values(5, 11));

// Beyond the board's span: at the longest burst the code is sure to
// correct, every burst still has a syndrome of its own, so a correction
// found there is the only burst of that length that explains the codeword;
// and the bound on the errors it is exact for is the board's own figure at
// its spans.
TEST(Ecc, EveryBurstUpToTheLongestCorrectableHasItsOwnSyndrome) {
    std::vector<std::uint64_t> syndromes;
    for_each_burst(1, ecc::MAX_CORRECTABLE_BURST,
                   [&](std::uint64_t syndrome, int, int, std::uint32_t) { syndromes.push_back(syndrome); });
    EXPECT_TRUE(SyndromeSet(std::move(syndromes)).all_distinct());

    EXPECT_EQ(ecc::exact_for_errors_up_to(5), 19);
    EXPECT_EQ(ecc::exact_for_errors_up_to(11), 13);
    EXPECT_EQ(ecc::exact_for_errors_up_to(ecc::MAX_CORRECTABLE_BURST), ecc::MAX_CORRECTABLE_BURST);
}

TEST(Ecc, TheLongestCorrectableBurstsAreCorrectedAndMeasured) {
    const Codeword original = make_codeword(10);
    std::mt19937 rng(4242);
    for (int length : {6, 9, 12}) {
        for (int first = 0; first + length <= CODEWORD_BITS; first += 37) {
            const std::uint32_t pattern = burst_pattern(length, rng());
            Codeword cw = original;
            flip(cw, first, length, pattern);
            Codeword board = cw;
            EXPECT_EQ(decode(board, 5).outcome, Outcome::Uncorrectable) << "bit " << first << " length " << length;
            const auto d = decode(cw, ecc::MAX_CORRECTABLE_BURST);
            ASSERT_EQ(d.outcome, Outcome::Corrected) << "bit " << first << " length " << length;
            ASSERT_EQ(cw, original);
            expect_record(d, first, length, pattern);
        }
    }
}

TEST(Ecc, TwoSeparateBitErrorsAreNotCorrectedAsOneBurst) {
    const Codeword original = make_codeword(6);
    for (int second : {20, 100, 2000, 4100}) {
        Codeword cw = original;
        flip(cw, 3, 1, 1);
        flip(cw, second, 1, 1);
        EXPECT_EQ(decode(cw, 11).outcome, Outcome::Uncorrectable) << second;
    }
}

TEST(Ecc, SpanZeroCorrectsNothing) {
    const Codeword original = make_codeword(8);
    Codeword cw = original;
    flip(cw, 10, 1, 1);
    EXPECT_EQ(decode(cw, 0).outcome, Outcome::Uncorrectable);
}

TEST(Ecc, RecordAtTheEndOfTheCodewordIsZeroFilled) {
    const Codeword original = make_codeword(9);
    Codeword cw = original;
    flip(cw, CODEWORD_BITS - 3, 3, 0b111);
    auto d = decode(cw, 5);
    ASSERT_EQ(d.outcome, Outcome::Corrected);
    EXPECT_EQ(d.byte_offset, CODEWORD_BYTES - 1);
    EXPECT_EQ(d.pattern[0], 0x07);
    EXPECT_EQ(d.pattern[1], 0x00);
    EXPECT_EQ(d.pattern[2], 0x00);
    EXPECT_EQ(cw, original);
}

}  // namespace
