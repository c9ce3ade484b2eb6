// SPDX-License-Identifier: MIT
// The remainder by table lookups, and the choice of method per CPU.
//
// The register runs 64 bits wide against g(x) * x^8 (a degree-64 divisor
// whose remainder is x^8 times ours), so each step takes one whole 64-bit
// word, MSB first, and reduces it with eight byte-indexed tables.
//
// One chain through the 64 words of a sector waits on every lookup before
// the next can start. Four streams instead take every fourth word each and
// advance by x^256 per word, so four chains of lookups run side by side; at
// the end the four stream registers are joined like four words of a
// normal run: with W_i the i-th word and L_j = sum over m of W_(j+4m) *
// x^(256 * (15 - m)), the sector's register is
// ((((L_0 x^64 + L_1) x^64 + L_2) x^64 + L_3) x^64) mod g(x) x^8.
#include "platform/ecc/ecc_remainder.h"

#include <cstring>

#include "platform/ecc/ecc.h"

namespace ecc::remainder {
namespace {

// g(x) without its x^56 term, and g(x) * x^8 without its x^64 term.
constexpr std::uint64_t G_LOW = 0x0000'0012'0080'2001ULL;
constexpr std::uint64_t G64_LOW = G_LOW << 8;

constexpr int WORDS = DATA_BYTES / 8;
constexpr int STREAMS = 4;

using ByteTables = std::uint64_t[8][256];

// tables.t[k][i] = i(x) * x^(shift + 8k) mod (g(x) x^8).
struct Tables {
    ByteTables t;
};

constexpr std::uint64_t times_x_mod_g64(std::uint64_t r) { return (r & (1ULL << 63)) ? (r << 1) ^ G64_LOW : (r << 1); }

constexpr Tables make_tables(int shift) {
    Tables tables{};
    std::uint64_t top[256]{};  // top[i] = i(x) * x^64 mod (g(x) x^8)
    for (int i = 0; i < 256; ++i) {
        std::uint64_t r = static_cast<std::uint64_t>(i);
        std::uint64_t t = r;
        for (int bit = 0; bit < 64; ++bit) t = times_x_mod_g64(t);
        top[i] = t;
        for (int bit = 0; bit < shift; ++bit) r = times_x_mod_g64(r);
        tables.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            const std::uint64_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev << 8) ^ top[prev >> 56];
        }
    }
    return tables;
}

constexpr Tables BY_X64 = make_tables(64);
constexpr Tables BY_X256 = make_tables(256);

// r(x) times the tables' power of x, mod g(x) x^8.
inline std::uint64_t advance(const Tables& tables, std::uint64_t r) {
    const ByteTables& t = tables.t;
    return t[7][r >> 56] ^ t[6][(r >> 48) & 0xFF] ^ t[5][(r >> 40) & 0xFF] ^ t[4][(r >> 32) & 0xFF] ^
           t[3][(r >> 24) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[0][r & 0xFF];
}

inline std::uint64_t load_word(const std::uint8_t* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}

constexpr std::uint8_t ZERO_SECTOR[DATA_BYTES] = {};

// The library's memcmp runs at the widest vector width and stops at the
// first difference, which for data that is not zero is almost always in
// the first few bytes.
bool all_zero(const std::uint8_t* data) { return std::memcmp(data, ZERO_SECTOR, DATA_BYTES) == 0; }

enum class Method { Tables, Clmul, WideClmul };

Method fastest_method() {
    if (wide_clmul_supported()) return Method::WideClmul;
    if (clmul_supported()) return Method::Clmul;
    return Method::Tables;
}

// Decided once at start-up. Should a remainder be asked for before then,
// the value is still zero (Tables) and the tables answer, with the same
// result.
const Method METHOD = fastest_method();

}  // namespace

std::uint64_t by_tables(const std::uint8_t* data) {
    std::uint64_t stream[STREAMS];
    for (int j = 0; j < STREAMS; ++j) stream[j] = load_word(data + 8 * j);
    for (int word = STREAMS; word < WORDS; word += STREAMS) {
        for (int j = 0; j < STREAMS; ++j) stream[j] = advance(BY_X256, stream[j]) ^ load_word(data + 8 * (word + j));
    }
    std::uint64_t r = 0;
    for (int j = 0; j < STREAMS; ++j) r = advance(BY_X64, r ^ stream[j]);
    return r >> 8;
}

std::uint64_t of(const std::uint8_t* data) {
    // The code is linear: zero data has zero check bytes.
    if (all_zero(data)) return 0;
    switch (METHOD) {
        case Method::WideClmul: return by_wide_clmul(data);
        case Method::Clmul: return by_clmul(data);
        case Method::Tables: break;
    }
    return by_tables(data);
}

}  // namespace ecc::remainder
