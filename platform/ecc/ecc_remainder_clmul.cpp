// SPDX-License-Identifier: MIT
// The remainder by carry-less multiplication (PCLMULQDQ), for x86 CPUs
// that have it. Only these functions are compiled for that instruction
// set (a target attribute), so the rest of the build stays baseline and
// the choice is made at run time.
//
// The sector is 32 chunks of 128 bits, MSB first. Four lanes take every
// fourth chunk; a lane moves forward by 512 bits with two multiplications,
//   A(x) x^512 = A_hi(x) x^576 + A_lo(x) x^512
//             == A_hi(x) (x^576 mod g) + A_lo(x) (x^512 mod g)   (mod g),
// which gives a value below x^119 that the next chunk is XORed into. The
// four lanes then fold into one 128-bit V with data(x) == V(x) (mod g), and
// V(x) x^56 (brought below x^120 the same way) is reduced by Barrett's
// method: with mu = x^120 div g, q = ((A div x^56) mu) div x^64 is exactly
// A div g, so A mod g = (A - q g) mod x^56.
//
// The wide form does the same on 256-bit registers (VPCLMULQDQ), two
// chunks to a register, four registers moving by 1024 bits: half the
// instructions for the same multiplications.
#include "platform/ecc/ecc_remainder.h"

#include "platform/ecc/ecc.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

namespace ecc::remainder {
namespace {

constexpr std::uint64_t G = 0x0100'0012'0080'2001ULL;
constexpr std::uint64_t G_LOW = G & ((1ULL << 56) - 1);
constexpr std::uint64_t LOW_56 = (1ULL << 56) - 1;

constexpr std::uint64_t x_pow_mod_g(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 56) r ^= G;
    }
    return r;
}

// x^120 div g(x) without its x^64 term: long division, one dividend bit at
// a time; the quotient's top bit leaves the register, as wanted.
constexpr std::uint64_t barrett_mu_low() {
    std::uint64_t r = 0, q = 0;
    for (int bit = 120; bit >= 0; --bit) {
        r = (r << 1) | (bit == 120 ? 1 : 0);
        const bool subtract = (r >> 56) != 0;
        if (subtract) r ^= G;
        q = (q << 1) | (subtract ? 1 : 0);
    }
    return q;
}

constexpr std::uint64_t MU_LOW = barrett_mu_low();

#define CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#define WIDE_CLMUL_TARGET __attribute__((target("pclmul,ssse3,avx2,vpclmulqdq")))

// x^(SHIFT + 64) mod g in the high half, x^SHIFT mod g in the low half.
template <int SHIFT>
CLMUL_TARGET inline __m128i shift_constants() {
    constexpr std::uint64_t HIGH = x_pow_mod_g(SHIFT + 64);
    constexpr std::uint64_t LOW = x_pow_mod_g(SHIFT);
    return _mm_set_epi64x(static_cast<long long>(HIGH), static_cast<long long>(LOW));
}

CLMUL_TARGET inline __m128i load_chunk(const std::uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// A value congruent to a(x) x^shift (mod g), below x^119.
CLMUL_TARGET inline __m128i fold(__m128i a, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, constants, 0x11), _mm_clmulepi64_si128(a, constants, 0x00));
}

// V(x) x^56 mod g for a 128-bit V.
CLMUL_TARGET inline std::uint64_t reduce(__m128i v) {
    // A = V_hi (x^120 mod g) + V_lo x^56, below x^120.
    constexpr std::uint64_t X120 = x_pow_mod_g(120);
    const __m128i by_120 = _mm_set_epi64x(0, static_cast<long long>(X120));
    const __m128i a = _mm_xor_si128(_mm_clmulepi64_si128(v, by_120, 0x01), _mm_slli_si128(_mm_move_epi64(v), 7));

    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(G_LOW), static_cast<long long>(MU_LOW));
    const __m128i low_56 = _mm_set_epi64x(0, static_cast<long long>(LOW_56));
    const __m128i a_high = _mm_srli_si128(a, 7);  // A div x^56, 64 bits
    const __m128i q = _mm_xor_si128(_mm_srli_si128(_mm_clmulepi64_si128(a_high, barrett, 0x00), 8), a_high);
    const __m128i r =
        _mm_xor_si128(_mm_and_si128(a, low_56), _mm_and_si128(_mm_clmulepi64_si128(q, barrett, 0x10), low_56));

    std::uint64_t result;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&result), r);
    return result;
}

// The same, both halves of a 256-bit register by the same SHIFT.
template <int SHIFT>
WIDE_CLMUL_TARGET inline __m256i wide_shift_constants() {
    constexpr std::uint64_t HIGH = x_pow_mod_g(SHIFT + 64);
    constexpr std::uint64_t LOW = x_pow_mod_g(SHIFT);
    return _mm256_set_epi64x(static_cast<long long>(HIGH), static_cast<long long>(LOW), static_cast<long long>(HIGH),
                             static_cast<long long>(LOW));
}

// Two chunks: the one at p in the low half, the one after it in the high.
WIDE_CLMUL_TARGET inline __m256i load_two_chunks(const std::uint8_t* p) {
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
                                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

WIDE_CLMUL_TARGET inline __m256i wide_fold(__m256i a, __m256i constants) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, constants, 0x11), _mm256_clmulepi64_epi128(a, constants, 0x00));
}

}  // namespace

bool clmul_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

bool wide_clmul_supported() {
    return clmul_supported() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

CLMUL_TARGET std::uint64_t by_clmul(const std::uint8_t* data) {
    constexpr int CHUNK_BYTES = 16;
    constexpr int LANES = 4;
    constexpr int BLOCK_BYTES = CHUNK_BYTES * LANES;
    constexpr int BLOCKS = DATA_BYTES / BLOCK_BYTES;

    __m128i lane[LANES];
    for (int j = 0; j < LANES; ++j) lane[j] = load_chunk(data + CHUNK_BYTES * j);
    const __m128i by_block = shift_constants<8 * BLOCK_BYTES>();
    for (int block = 1; block < BLOCKS; ++block) {
        for (int j = 0; j < LANES; ++j) {
            lane[j] = _mm_xor_si128(fold(lane[j], by_block), load_chunk(data + BLOCK_BYTES * block + CHUNK_BYTES * j));
        }
    }
    // data(x) == L0 x^384 + L1 x^256 + L2 x^128 + L3.
    const __m128i v =
        _mm_xor_si128(_mm_xor_si128(fold(lane[0], shift_constants<384>()), fold(lane[1], shift_constants<256>())),
                      _mm_xor_si128(fold(lane[2], shift_constants<128>()), lane[3]));
    return reduce(v);
}

WIDE_CLMUL_TARGET std::uint64_t by_wide_clmul(const std::uint8_t* data) {
    constexpr int LANE_BYTES = 32;
    constexpr int LANES = 4;
    constexpr int BLOCK_BYTES = LANE_BYTES * LANES;
    constexpr int BLOCKS = DATA_BYTES / BLOCK_BYTES;

    __m256i lane[LANES];
    for (int j = 0; j < LANES; ++j) lane[j] = load_two_chunks(data + LANE_BYTES * j);
    const __m256i by_block = wide_shift_constants<8 * BLOCK_BYTES>();
    for (int block = 1; block < BLOCKS; ++block) {
        for (int j = 0; j < LANES; ++j) {
            lane[j] = _mm256_xor_si256(wide_fold(lane[j], by_block),
                                       load_two_chunks(data + BLOCK_BYTES * block + LANE_BYTES * j));
        }
    }
    // In each half, data(x) == L0 x^768 + L1 x^512 + L2 x^256 + L3; the low
    // half (the earlier chunk) weighs x^128 more than the high half.
    const __m256i w = _mm256_xor_si256(_mm256_xor_si256(wide_fold(lane[0], wide_shift_constants<768>()),
                                                        wide_fold(lane[1], wide_shift_constants<512>())),
                                       _mm256_xor_si256(wide_fold(lane[2], wide_shift_constants<256>()), lane[3]));
    const __m128i v =
        _mm_xor_si128(fold(_mm256_castsi256_si128(w), shift_constants<128>()), _mm256_extracti128_si256(w, 1));
    return reduce(v);
}

}  // namespace ecc::remainder

#else

namespace ecc::remainder {

bool clmul_supported() { return false; }
bool wide_clmul_supported() { return false; }

// Never chosen on these CPUs; they answer like the tables so they stay
// correct.
std::uint64_t by_clmul(const std::uint8_t* data) { return by_tables(data); }
std::uint64_t by_wide_clmul(const std::uint8_t* data) { return by_tables(data); }

}  // namespace ecc::remainder

#endif
