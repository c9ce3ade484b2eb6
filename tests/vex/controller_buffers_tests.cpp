// SPDX-License-Identifier: MIT
// The random pattern and the buffer comparison, held against their plain
// forms: the shift register stepped bit by bit, and a byte-by-byte search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/shared/random_pattern_reference.h"
#include "vex/controller/controller.h"

namespace {

using random_pattern_reference::bit_serial_fill;

struct Fill {
    std::vector<std::uint8_t> bytes;
    std::uint16_t seed;
};

// Room for the fill and 16 bytes beyond it, which must stay as they were.
std::size_t room_for(int count) { return static_cast<std::size_t>(std::clamp(count, 0, BUFFER_SIZE)) + 16; }

Fill fast(std::uint16_t seed, int count) {
    Fill f{std::vector<std::uint8_t>(room_for(count), 0xEE), seed};
    random_fill(f.seed, f.bytes.data(), count);
    return f;
}

Fill serial(std::uint16_t seed, int count) {
    Fill f{std::vector<std::uint8_t>(room_for(count), 0xEE), seed};
    bit_serial_fill(f.seed, f.bytes.data(), std::clamp(count, 0, BUFFER_SIZE));
    return f;
}

TEST(RandomFill, EverySeedGivesTheBitSerialBytesAndState) {
    // Short fills from all 65536 seeds: the bytes, what lies beyond them
    // untouched, and the register left behind, bit 15 included.
    for (unsigned seed = 0; seed <= 0xFFFF; ++seed) {
        for (int count : {1, 2, 3}) {
            const Fill a = fast(static_cast<std::uint16_t>(seed), count);
            const Fill b = serial(static_cast<std::uint16_t>(seed), count);
            ASSERT_EQ(a.seed, b.seed) << "seed " << seed << ", " << count << " bytes";
            ASSERT_EQ(a.bytes, b.bytes) << "seed " << seed << ", " << count << " bytes";
        }
    }
}

TEST(RandomFill, LongFillsFromManySeedsMatchTheBitSerialForm) {
    // A sector, two, a whole buffer, and lengths that go round the 32767-byte
    // cycle of the register; seeds spread over the range, the default, the
    // zero seeds (0 and bit 15 alone) and the all-ones one.
    std::vector<std::uint16_t> seeds = {0, 1, 1234, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    for (unsigned s = 3; s <= 0xFFFF; s += 997) seeds.push_back(static_cast<std::uint16_t>(s));
    for (const std::uint16_t seed : seeds) {
        for (int count : {0, 7, 512, 1024, 12345, BUFFER_SIZE}) {
            const Fill a = fast(seed, count);
            const Fill b = serial(seed, count);
            ASSERT_EQ(a.seed, b.seed) << "seed " << seed << ", " << count << " bytes";
            ASSERT_EQ(a.bytes, b.bytes) << "seed " << seed << ", " << count << " bytes";
        }
    }
}

TEST(RandomFill, FillsInARowContinueTheSequenceRoundTheCycle) {
    // Sector after sector, as a whole-drive write makes them: 200 fills of
    // 512 bytes go three times round the cycle.
    std::uint16_t a = 1234;
    std::uint16_t b = 1234;
    std::vector<std::uint8_t> fa(512);
    std::vector<std::uint8_t> fb(512);
    for (int i = 0; i < 200; ++i) {
        random_fill(a, fa.data(), 512);
        bit_serial_fill(b, fb.data(), 512);
        ASSERT_EQ(a, b) << "fill " << i;
        ASSERT_EQ(fa, fb) << "fill " << i;
    }
}

TEST(RandomFill, ACountOutsideTheBufferIsCutToIt) {
    const Fill none = fast(1234, -5);
    EXPECT_EQ(none.seed, 1234);
    EXPECT_EQ(none.bytes, std::vector<std::uint8_t>(16, 0xEE));
    const Fill whole = fast(1234, BUFFER_SIZE + 100);
    const Fill serial_whole = serial(1234, BUFFER_SIZE + 100);
    EXPECT_EQ(whole.seed, serial_whole.seed);
    EXPECT_EQ(whole.bytes, serial_whole.bytes);
}

TEST(CompareBytes, FindsTheFirstDifferingByteAtEveryOffset) {
    std::vector<std::uint8_t> a(BUFFER_SIZE);
    for (int i = 0; i < BUFFER_SIZE; ++i) a[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> b = a;
    EXPECT_EQ(compare_bytes(a.data(), b.data(), BUFFER_SIZE), -1);
    EXPECT_EQ(compare_bytes(a.data(), b.data(), 0), -1);
    EXPECT_EQ(compare_bytes(a.data(), b.data(), -3), -1);
    // Each offset of the first three words and of the buffer's end, alone
    // and with a later difference in the same word, over lengths that end
    // inside a word.
    std::vector<int> offsets;
    for (int i = 0; i < 24; ++i) offsets.push_back(i);
    for (int i = BUFFER_SIZE - 17; i < BUFFER_SIZE; ++i) offsets.push_back(i);
    for (const int at : offsets) {
        for (const int later : {0, 1, 5}) {
            b = a;
            b[at] ^= 0x10;
            if (at + later < BUFFER_SIZE) b[at + later] ^= 0x01;
            for (const int n : {at, at + 1, at + 3, BUFFER_SIZE}) {
                const int expected = at < n ? at : -1;
                ASSERT_EQ(compare_bytes(a.data(), b.data(), n), expected)
                    << "difference at " << at << " (and " << at + later << "), " << n << " bytes";
            }
        }
    }
    // A count beyond the buffer stops at its end.
    b = a;
    EXPECT_EQ(compare_bytes(a.data(), b.data(), BUFFER_SIZE + 64), -1);
}

}  // namespace
