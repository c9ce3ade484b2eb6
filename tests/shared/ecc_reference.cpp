// SPDX-License-Identifier: MIT
#include "tests/shared/ecc_reference.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

namespace ecc_reference {

using ecc::CHECK_BYTES;
using ecc::CODEWORD_BYTES;
using ecc::DATA_BYTES;
using ecc::Decoded;
using ecc::MAX_CORRECTABLE_BURST;
using ecc::Outcome;

namespace {

constexpr int CODEWORD_BITS = CODEWORD_BYTES * 8;  // 4152
constexpr std::uint64_t G = 0x0100'0012'0080'2001ULL;

// Long division by g(x), one bit at a time: the register holds the
// remainder so far; each bit brought down shifts it up one power, and g is
// taken away (XOR) whenever that makes a term of x^56.
class LongDivision {
public:
    void bring_down(int bit) {
        remainder_ = (remainder_ << 1) | static_cast<std::uint64_t>(bit);
        if (remainder_ >> 56) remainder_ ^= G;
    }
    void bring_down_bytes(const std::uint8_t* bytes, int count) {
        for (int i = 0; i < count; ++i)
            for (int bit = 7; bit >= 0; --bit) bring_down((bytes[i] >> bit) & 1);
    }
    std::uint64_t remainder() const { return remainder_; }

private:
    std::uint64_t remainder_ = 0;
};

// x^d mod g(x) for every power d of the codeword: the remainder of the
// codeword that has only that bit set, and so, the code being linear, what
// that bit adds to any codeword's remainder.
const std::vector<std::uint64_t>& bit_remainders() {
    static const std::vector<std::uint64_t> remainders = [] {
        std::vector<std::uint64_t> r(CODEWORD_BITS);
        LongDivision power;
        power.bring_down(1);
        for (int d = 0; d < CODEWORD_BITS; ++d) {
            r[d] = power.remainder();
            power.bring_down(0);
        }
        return r;
    }();
    return remainders;
}

// The bursts whose lowest power is `lowest`: every sum of the remainders
// of the bits at powers lowest .. lowest + MAX_CORRECTABLE_BURST - 1, kept
// in echelon form so that which sum (if any) equals a given remainder is
// found in one pass instead of by trying all 2^12 of them. Row j holds a
// sum of the bits 0 .. j (which, in `bits`), and no row's leading power
// (`pivot`) is in any row after it.
struct BurstsAt {
    int rows = 0;
    std::array<std::uint64_t, MAX_CORRECTABLE_BURST> sum{};
    std::array<std::uint64_t, MAX_CORRECTABLE_BURST> pivot{};
    std::array<std::uint32_t, MAX_CORRECTABLE_BURST> bits{};

    // The bits, among the first `span` above `lowest`, whose remainders sum
    // to `syndrome`; 0 when none do.
    std::uint32_t bits_summing_to(std::uint64_t syndrome, int span) const {
        std::uint32_t found = 0;
        for (int j = 0; j < span && j < rows; ++j) {
            if (syndrome & pivot[j]) {
                syndrome ^= sum[j];
                found ^= bits[j];
            }
        }
        return syndrome == 0 ? found : 0;
    }
};

const std::vector<BurstsAt>& bursts_at_every_power() {
    static const std::vector<BurstsAt> table = [] {
        const auto& bit = bit_remainders();
        std::vector<BurstsAt> t(CODEWORD_BITS);
        for (int lowest = 0; lowest < CODEWORD_BITS; ++lowest) {
            BurstsAt& b = t[lowest];
            for (int i = 0; i < MAX_CORRECTABLE_BURST && lowest + i < CODEWORD_BITS; ++i) {
                std::uint64_t sum = bit[lowest + i];
                std::uint32_t bits = 1u << i;
                for (int j = 0; j < b.rows; ++j) {
                    if (sum & b.pivot[j]) {
                        sum ^= b.sum[j];
                        bits ^= b.bits[j];
                    }
                }
                // Twelve neighbouring powers are independent modulo a
                // polynomial of degree 56.
                if (sum == 0) std::abort();
                b.sum[b.rows] = sum;
                b.pivot[b.rows] = std::bit_floor(sum);
                b.bits[b.rows] = bits;
                ++b.rows;
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint64_t remainder_of(const std::uint8_t* data) {
    LongDivision division;
    division.bring_down_bytes(data, DATA_BYTES);
    for (int i = 0; i < 56; ++i) division.bring_down(0);
    return division.remainder();
}

ecc::CheckBytes compute_check(const std::uint8_t* data) {
    const std::uint64_t r = remainder_of(data);
    ecc::CheckBytes out{};
    for (int i = 0; i < CHECK_BYTES; ++i) out[i] = static_cast<std::uint8_t>(r >> (8 * (CHECK_BYTES - 1 - i)));
    return out;
}

Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits) {
    LongDivision division;
    division.bring_down_bytes(data, DATA_BYTES);
    division.bring_down_bytes(check, CHECK_BYTES);
    const std::uint64_t syndrome = division.remainder();
    Decoded result;
    if (syndrome == 0) return result;
    result.outcome = Outcome::Uncorrectable;
    if (span_bits <= 0) return result;
    if (span_bits > MAX_CORRECTABLE_BURST) span_bits = MAX_CORRECTABLE_BURST;

    const auto& bursts = bursts_at_every_power();
    for (int lowest = 0; lowest < CODEWORD_BITS; ++lowest) {
        const std::uint32_t bits = bursts[lowest].bits_summing_to(syndrome, span_bits);
        // A burst is found at its lowest bit, and lies inside the codeword
        // (the table holds no power past its top).
        if ((bits & 1) == 0) continue;
        const int length = std::bit_width(bits);
        // Power d is codeword bit CODEWORD_BITS - 1 - d, counted from the
        // MSB of the first byte; the record starts at the byte of the
        // burst's highest power.
        const int first_bit = CODEWORD_BITS - 1 - (lowest + length - 1);
        result.outcome = Outcome::Corrected;
        result.byte_offset = static_cast<std::uint16_t>(first_bit / 8);
        result.burst_bits = length;
        for (int i = 0; i < length; ++i) {
            if (((bits >> i) & 1) == 0) continue;
            const int bit = CODEWORD_BITS - 1 - (lowest + i);
            const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
            result.pattern[bit / 8 - result.byte_offset] ^= mask;
            if (bit / 8 < DATA_BYTES) {
                data[bit / 8] ^= mask;
            } else {
                check[bit / 8 - DATA_BYTES] ^= mask;
            }
        }
        return result;
    }
    return result;
}

}  // namespace ecc_reference
