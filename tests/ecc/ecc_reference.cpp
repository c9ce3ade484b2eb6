// SPDX-License-Identifier: MIT
// The previous implementation of the board's ECC, unchanged but for its
// namespace: the code, its bit order and the decoding are described in
// platform/ecc/ecc.cpp.
#include "tests/ecc/ecc_reference.h"

#include <bit>

namespace ecc_reference {

using ecc::CHECK_BYTES;
using ecc::CheckBytes;
using ecc::CODEWORD_BYTES;
using ecc::DATA_BYTES;
using ecc::Decoded;
using ecc::Outcome;

namespace {

constexpr int CODEWORD_BITS = CODEWORD_BYTES * 8;  // 4152
constexpr int MAX_SPAN = 12;

// g(x) without its x^56 term.
constexpr std::uint64_t G = 0x0100'0012'0080'2001ULL;
constexpr std::uint64_t G_LOW = G & ((1ULL << 56) - 1);
// g(x) * x^8: a degree-64 divisor whose remainder is x^8 times ours, so the
// register runs 64 bits wide, top-aligned, with slicing by eight.
constexpr std::uint64_t G64_LOW = G_LOW << 8;

struct Tables {
    // t[k][i] = i(x) * x^(64 + 8k) mod (g(x) x^8)
    std::uint64_t t[8][256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for (int i = 0; i < 256; ++i) {
        std::uint64_t r = static_cast<std::uint64_t>(i) << 56;
        for (int bit = 0; bit < 8; ++bit) { r = (r & (1ULL << 63)) ? (r << 1) ^ G64_LOW : (r << 1); }
        tables.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            std::uint64_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev << 8) ^ tables.t[0][prev >> 56];
        }
    }
    return tables;
}

constexpr Tables TABLES = make_tables();

}  // namespace

std::uint64_t remainder_of(const std::uint8_t* data) {
    std::uint64_t r = 0;
    for (int i = 0; i < DATA_BYTES; i += 8) {
        const std::uint8_t* p = data + i;
        r ^= (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
             (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
             (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
        r = TABLES.t[7][r >> 56] ^ TABLES.t[6][(r >> 48) & 0xFF] ^ TABLES.t[5][(r >> 40) & 0xFF] ^
            TABLES.t[4][(r >> 32) & 0xFF] ^ TABLES.t[3][(r >> 24) & 0xFF] ^ TABLES.t[2][(r >> 16) & 0xFF] ^
            TABLES.t[1][(r >> 8) & 0xFF] ^ TABLES.t[0][r & 0xFF];
    }
    return r >> 8;
}

namespace {

std::uint64_t check_value(const std::uint8_t* check) {
    std::uint64_t v = 0;
    for (int i = 0; i < CHECK_BYTES; ++i) v = (v << 8) | check[i];
    return v;
}

}  // namespace

CheckBytes compute_check(const std::uint8_t* data) {
    std::uint64_t r = remainder_of(data);
    CheckBytes out{};
    for (int i = CHECK_BYTES - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(r);
        r >>= 8;
    }
    return out;
}

Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits) {
    Decoded result;
    std::uint64_t syndrome = remainder_of(data) ^ check_value(check);
    if (syndrome == 0) return result;

    result.outcome = Outcome::Uncorrectable;
    if (span_bits <= 0) return result;
    if (span_bits > MAX_SPAN) span_bits = MAX_SPAN;
    const std::uint64_t limit = 1ULL << span_bits;

    // Error trapping: t = s * x^-j mod g.
    std::uint64_t t = syndrome;
    for (int j = 0; j < CODEWORD_BITS; ++j) {
        if ((t & 1) && t < limit) {
            const int length = std::bit_width(t);  // burst length in bits
            const int last_degree = j + length - 1;
            if (last_degree >= CODEWORD_BITS) return result;  // would lie outside the sector
            const int first_bit = CODEWORD_BITS - 1 - last_degree;
            const int offset = first_bit / 8;
            // 24-bit window from the MSB of byte `offset`.
            const std::uint32_t window = static_cast<std::uint32_t>(t) << (24 - (first_bit % 8) - length);
            result.outcome = Outcome::Corrected;
            result.byte_offset = static_cast<std::uint16_t>(offset);
            for (int i = 0; i < 3; ++i) {
                const auto byte = static_cast<std::uint8_t>(window >> (16 - 8 * i));
                result.pattern[i] = byte;
                const int at = offset + i;
                if (byte == 0) continue;
                if (at < DATA_BYTES) {
                    data[at] ^= byte;
                } else {
                    check[at - DATA_BYTES] ^= byte;
                }
            }
            return result;
        }
        t = (t & 1) ? (t ^ G) >> 1 : t >> 1;
    }
    return result;
}

}  // namespace ecc_reference
