#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using platform::Key;
using platform::KeyDecoder;

Key plain(int code) { return Key{false, code}; }
Key extended(int scan_code) { return Key{true, scan_code}; }

// Feeds every byte, then ends the input.
std::vector<Key> decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char byte : bytes) decoder.feed(static_cast<std::uint8_t>(byte), keys);
    decoder.finish(keys);
    return keys;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

class KeyDecoderTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTable, DecodesBytesToPcKeys) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.bytes), c.keys);
}

const DecodeCase DECODE_CASES[] = {
    {"PlainLetters", "aZ9", {plain('a'), plain('Z'), plain('9')}},
    {"LineFeedIsCarriageReturn", "\n", {plain(0x0D)}},
    {"TerminalBackspaceIsThePcBackspace", "\x7f", {plain(0x08)}},
    {"CarriageReturnStays", "\r", {plain(0x0D)}},
    {"CtrlCIsAKeyForTheDecoder", "\x03", {plain(0x03)}},
    {"NulIsCtrlAt", std::string(1, '\0'), {extended(0x03)}},
    {"CsiUp", "\x1b[A", {extended(0x48)}},
    {"CsiDown", "\x1b[B", {extended(0x50)}},
    {"CsiRight", "\x1b[C", {extended(0x4D)}},
    {"CsiLeft", "\x1b[D", {extended(0x4B)}},
    {"Ss3Up", "\x1bOA", {extended(0x48)}},
    {"Ss3Down", "\x1bOB", {extended(0x50)}},
    {"Ss3Right", "\x1bOC", {extended(0x4D)}},
    {"Ss3Left", "\x1bOD", {extended(0x4B)}},
    {"Insert", "\x1b[2~", {extended(0x52)}},
    {"Delete", "\x1b[3~", {extended(0x53)}},
    {"HomeAndEndLetters", "\x1b[H\x1b[F\x1bOH\x1bOF", {extended(0x47), extended(0x4F), extended(0x47), extended(0x4F)}},
    {"HomeAndEndTilde", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {extended(0x47), extended(0x4F), extended(0x47), extended(0x4F)}},
    {"PageUpPageDown", "\x1b[5~\x1b[6~", {extended(0x49), extended(0x51)}},
    {"F1ToF4Ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {extended(0x3B), extended(0x3C), extended(0x3D), extended(0x3E)}},
    {"F1AndF5Tilde", "\x1b[11~\x1b[15~", {extended(0x3B), extended(0x3F)}},
    {"F6AndF10Tilde", "\x1b[17~\x1b[21~", {extended(0x40), extended(0x44)}},
    {"ShiftTab", "\x1b[Z", {extended(0x0F)}},
    {"ModifiedArrowIsTheArrow", "\x1b[1;5A", {extended(0x48)}},
    {"UnknownSequenceIsDropped", "\x1b[99~x", {plain('x')}},
    {"LoneEscapeAtEnd", "\x1b", {plain(0x1B)}},
    {"EscapeThenLetter", "\x1bx", {plain(0x1B), plain('x')}},
    {"EscapeThenLineFeed", "\x1b\n", {plain(0x1B), plain(0x0D)}},
    {"EscapeEscape", "\x1b\x1b[A", {plain(0x1B), extended(0x48)}},
    {"BrokenCsiGivesItsBytes", "\x1b[\r", {plain(0x1B), plain('['), plain(0x0D)}},
    {"UnfinishedCsiAtEnd", "\x1b[2", {plain(0x1B), plain('['), plain('2')}},
    {"UnfinishedSs3AtEnd", "\x1bO", {plain(0x1B), plain('O')}},
    {"KeysAroundASequence", "a\x1b[Bb", {plain('a'), extended(0x50), plain('b')}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecoderTable, testing::ValuesIn(DECODE_CASES),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(KeyDecoder, EscapeWaitsForWhatFollows) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(0x1B, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.in_sequence());
    decoder.feed('[', keys);
    EXPECT_TRUE(keys.empty());
    decoder.feed('A', keys);
    EXPECT_EQ(keys, std::vector<Key>{extended(0x48)});
    EXPECT_FALSE(decoder.in_sequence());
}

TEST(KeyDecoder, PauseAfterEscapeMakesItTheEscapeKey) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(0x1B, keys);
    decoder.finish(keys);
    decoder.feed('[', keys);
    decoder.feed('A', keys);
    EXPECT_EQ(keys, (std::vector<Key>{plain(0x1B), plain('['), plain('A')}));
}

TEST(KeyDecoder, OverlongSequenceComesOutAsTyped) {
    const std::string bytes = "\x1b[" + std::string(20, '1') + "~";
    const std::vector<Key> keys = decode(bytes);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), plain(0x1B));
    EXPECT_EQ(keys.back(), plain('~'));
    EXPECT_EQ(keys.size(), bytes.size());
}

}  // namespace
