// SPDX-License-Identifier: MIT
// The board's error-correcting code: a Fire code with 56 check bits.
//
// The code
// --------
// g(x) = (x^23 + 1) * p(x),  p(x) = x^33 + x^13 + 1
//      = x^56 + x^36 + x^33 + x^23 + x^13 + 1            (0x0100'0012'0080'2001)
//
// p(x) is primitive (the order of x modulo p is 2^33 - 1 = 7 * 23 * 89 *
// 599479: x^(2^33-1) = 1 and x^((2^33-1)/q) != 1 for each of the four
// primes q), so its period is rho = 2^33 - 1, which 23 does not divide;
// x^23 + 1 and p(x) are therefore coprime and g generates a Fire code of
// length lcm(23, rho) = 2^33 - 1, here shortened to the 4152 bits
// (519 bytes) of a sector. Fire's theorem: with c = 23 and m = 33, the code
// corrects every burst of length <= b and at the same time detects every
// burst of length <= d (d >= b) when c >= b + d - 1 and m >= b. So:
//   span 5:  corrects bursts of 1..5 bits, detects bursts up to 19 bits;
//   span 11: corrects bursts of 1..11 bits, detects bursts up to 13 bits;
// in both cases span + 1 and span + 2 are detected, never miscorrected.
// Spans are limited to MAX_CORRECTABLE_BURST = 12 (c >= 2b - 1); a span of
// 12 still corrects, but then detects nothing longer.
//
// Bit order
// ---------
// The codeword is the 512 data bytes followed by the 7 check bytes, read
// MSB first: bit k (bit 0 = MSB of data byte 0, bit 4096 = MSB of the
// first check byte) is the coefficient of x^(4151 - k). The check bytes are
// data(x) * x^56 mod g(x), high byte first, so codeword(x) = 0 mod g(x).
//
// Decoding
// --------
// The syndrome s(x) = codeword(x) mod g(x) is the remainder of the data
// (ecc_remainder.h: carry-less multiplication or tables, no work at all for
// zero data) XORed with the stored check bytes; a clean codeword costs one
// remainder and one compare. A non-zero syndrome is searched by error
// trapping: t_j = s(x) * x^-j mod g(x) for j = 0, 1, ... (one shift and a
// conditional XOR each, since g(0) = 1); the first j where t_j is odd and
// below 2^span is the burst x^j * t_j. Fire's theorem makes that burst the
// only one of length <= span whose syndrome is s, and no burst of length
// <= d has it unless it is that burst, so accepting it never miscorrects a
// burst up to d bits.
#include "platform/ecc/ecc.h"

#include <bit>
#include <cstring>

#include "platform/ecc/ecc_remainder.h"

namespace ecc {
namespace {

constexpr int CODEWORD_BITS = CODEWORD_BYTES * 8;  // 4152

constexpr std::uint64_t G = 0x0100'0012'0080'2001ULL;  // g(x)

std::uint64_t check_value(const std::uint8_t* check) {
    std::uint64_t v = 0;
    for (int i = 0; i < CHECK_BYTES; ++i) v = (v << 8) | check[i];
    return v;
}

}  // namespace

CheckBytes compute_check(const std::uint8_t* data) {
    // The 56 bits high byte first. Copied out in pieces of 4, 2 and 1 bytes
    // the result stays in a register; seven single-byte stores would be
    // read back as one value, which stalls.
    std::uint64_t r = remainder::of(data) << 8;
    if constexpr (std::endian::native == std::endian::little) r = __builtin_bswap64(r);
    std::uint8_t bytes[8];
    std::memcpy(bytes, &r, sizeof bytes);
    CheckBytes out;
    std::memcpy(out.data(), bytes, 4);
    std::memcpy(out.data() + 4, bytes + 4, 2);
    out[6] = bytes[6];
    return out;
}

bool consistent(const std::uint8_t* data, const std::uint8_t* check) {
    return (remainder::of(data) ^ check_value(check)) == 0;
}

Decoded decode(std::uint8_t* data, std::uint8_t* check, int span_bits) {
    Decoded result;
    std::uint64_t syndrome = remainder::of(data) ^ check_value(check);
    if (syndrome == 0) return result;

    result.outcome = Outcome::Uncorrectable;
    if (span_bits <= 0) return result;
    if (span_bits > MAX_CORRECTABLE_BURST) span_bits = MAX_CORRECTABLE_BURST;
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
            result.burst_bits = length;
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

}  // namespace ecc
