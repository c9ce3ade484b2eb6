// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using platform::Key;
using platform::KeyDecoder;
using Source = platform::KeyDecoder::Source;

// An ordinary key, whose code is the character itself. The flag matters as much as the number:
// plain(0x1B) is Escape, but extended(0x1B) is Alt with the right bracket.
Key plain(int code) { return Key{false, code}; }
// A key without a character of its own, known by its PC scan code, such as 0x48 for the up arrow.
Key extended(int scan_code) { return Key{true, scan_code}; }

// Feeds every byte, then ends the input.
std::vector<Key> decode(const std::string& bytes, Source source) {
    // A new decoder for each call, so that an unfinished sequence cannot leak from one case into
    // the next.
    KeyDecoder decoder(source);
    std::vector<Key> keys;
    // A char may be signed, so the cast makes sure that a byte such as 0xE9 goes in as 233 and not
    // as a negative number.
    for (const char byte : bytes) decoder.feed(static_cast<std::uint8_t>(byte), keys);
    // The decoder holds back an ESC until it knows what follows. Without this call a lone ESC at
    // the end would give no key at all.
    decoder.finish(keys);
    return keys;
}

// The bytes are a std::string because a case may contain a zero byte. A plain literal would stop
// at it, so the NUL row builds its string with a length.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

// Shared by all the suites below. GoogleTest wants these names unique within one instantiation and
// made of letters and digits.
std::string case_name(const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }

// Keys that come out the same from a terminal and from a script.
class FromEither : public testing::TestWithParam<DecodeCase> {};

TEST_P(FromEither, DecodesBytesToPcKeys) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.bytes, Source::Terminal), c.keys) << "from a terminal";
    EXPECT_EQ(decode(c.bytes, Source::Script), c.keys) << "from a script";
}

// Used by two tables, the sequences cut short and the Alt chords, since both depend on ESC and the
// next byte being one key.
class FromATerminal : public testing::TestWithParam<DecodeCase> {};

TEST_P(FromATerminal, DecodesBytesToPcKeys) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.bytes, Source::Terminal), c.keys);
}

class FromAScript : public testing::TestWithParam<DecodeCase> {};

TEST_P(FromAScript, DecodesBytesToPcKeys) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.bytes, Source::Script), c.keys);
}

// Only rows on which both sources agree belong here. ESC with a line feed is two keys from either,
// but ESC with a carriage return is Alt+Enter from a terminal, so that pair is in the separate
// tables. In "\x1b\x1b[A" the second ESC settles the first as the Escape key and then begins the
// arrow's own sequence. A modifier is ignored, so "\x1b[1;5A" is the plain up arrow, and a
// complete but unknown sequence such as "\x1b[99~" is swallowed whole, leaving only the x behind
// it.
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
    {"HomeAndEndTilde",
     "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {extended(0x47), extended(0x4F), extended(0x47), extended(0x4F)}},
    {"PageUpPageDown", "\x1b[5~\x1b[6~", {extended(0x49), extended(0x51)}},
    {"F1ToF4Ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {extended(0x3B), extended(0x3C), extended(0x3D), extended(0x3E)}},
    {"F1AndF5Tilde", "\x1b[11~\x1b[15~", {extended(0x3B), extended(0x3F)}},
    {"F6AndF10Tilde", "\x1b[17~\x1b[21~", {extended(0x40), extended(0x44)}},
    {"ShiftTab", "\x1b[Z", {extended(0x0F)}},
    {"ModifiedArrowIsTheArrow", "\x1b[1;5A", {extended(0x48)}},
    {"UnknownSequenceIsDropped", "\x1b[99~x", {plain('x')}},
    {"LoneEscapeAtEnd", "\x1b", {plain(0x1B)}},
    {"EscapeThenLineFeedIsEscapeThenEnter", "\x1b\n", {plain(0x1B), plain(0x0D)}},
    {"EscapeThenTabIsEscapeThenTab", "\x1b\t", {plain(0x1B), plain(0x09)}},
    {"EscapeThenHighByte", "\x1b\xe9", {plain(0x1B), plain(0xE9)}},
    {"EscapeEscape", "\x1b\x1b[A", {plain(0x1B), extended(0x48)}},
    {"KeysAroundASequence", "a\x1b[Bb", {plain('a'), extended(0x50), plain('b')}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, FromEither, testing::ValuesIn(DECODE_CASES), case_name);

// A sequence cut short, from a terminal: ESC and "[" or "O" was Alt with
// that key.
const DecodeCase CUT_SHORT_ON_A_TERMINAL[] = {
    {"EscapeBeforeAnAltChord", "\x1b\x1bq", {plain(0x1B), extended(0x10)}},
    {"BrokenCsiIsAltBracketThenTheRest", "\x1b[\r", {extended(0x1A), plain(0x0D)}},
    {"UnfinishedCsiAtEnd", "\x1b[2", {extended(0x1A), plain('2')}},
    {"UnfinishedSs3AtEnd", "\x1bO", {extended(0x18)}},
    {"Ss3CutByEscape", "\x1bO\x1b", {extended(0x18), plain(0x1B)}},
    {"KeysAroundAnAltChord",
     "1\x1b"
     "12",
     {plain('1'), extended(0x78), plain('2')}},
};

// ESC and the byte after it become one chord and the remaining bytes come out plain: "\x1b[2"
// gives Alt+[ and then 2. The last row's literal is in two pieces because a hex escape takes every
// hex digit that follows, so "\x1b12" would not be ESC, 1, 2. There only the 1 joins the ESC, and
// the 2 is a key by itself.
INSTANTIATE_TEST_SUITE_P(CutShort, FromATerminal, testing::ValuesIn(CUT_SHORT_ON_A_TERMINAL), case_name);

// A script types Escape and then a key: the two keys, as before terminals'
// Alt chords were decoded (ESC k leaves velta's bad-sector entry and goes
// on, ESC CR is Escape and Enter). A sequence cut short is Escape and the
// bytes as typed.
const DecodeCase FROM_A_SCRIPT[] = {
    {"EscapeThenLetter", "\x1bk", {plain(0x1B), plain('k')}},
    {"EscapeThenCarriageReturn", "\x1b\r", {plain(0x1B), plain(0x0D)}},
    {"EscapeThenLineFeed", "\x1b\n", {plain(0x1B), plain(0x0D)}},
    {"EscapeThenDigit",
     "\x1b"
     "1",
     {plain(0x1B), plain('1')}},
    {"EscapeThenSpace", "\x1b ", {plain(0x1B), plain(' ')}},
    {"EscapeThenDelete", "\x1b\x7f", {plain(0x1B), plain(0x08)}},
    {"EscapeBeforeEscapeAndLetter", "\x1b\x1bq", {plain(0x1B), plain(0x1B), plain('q')}},
    {"BrokenCsi", "\x1b[\r", {plain(0x1B), plain('['), plain(0x0D)}},
    {"UnfinishedCsiAtEnd", "\x1b[2", {plain(0x1B), plain('['), plain('2')}},
    {"UnfinishedSs3AtEnd", "\x1bO", {plain(0x1B), plain('O')}},
    {"Ss3CutByEscape", "\x1bO\x1b", {plain(0x1B), plain('O'), plain(0x1B)}},
    {"SequencesStillDecode", "\x1b[A\x1bOB\x1b[3~", {extended(0x48), extended(0x50), extended(0x53)}},
};

// Several rows repeat the bytes of the terminal tables to pin down the difference: "\x1b[2" is
// three keys here but two there. Complete sequences must still decode, or a script could not send
// arrows.
INSTANTIATE_TEST_SUITE_P(Scripts, FromAScript, testing::ValuesIn(FROM_A_SCRIPT), case_name);

// Alt with a key: ESC and the key's byte in one burst give the extended key
// of the PC's Alt chord, never the plain key.
const DecodeCase ALT_CHORD_CASES[] = {
    {"AltQ", "\x1bq", {extended(0x10)}},
    {"AltP", "\x1bp", {extended(0x19)}},
    {"AltA",
     "\x1b"
     "a",
     {extended(0x1E)}},
    {"AltL", "\x1bl", {extended(0x26)}},
    {"AltZ", "\x1bz", {extended(0x2C)}},
    {"AltM", "\x1bm", {extended(0x32)}},
    {"AltX", "\x1bx", {extended(0x2D)}},
    {"AltShiftLetterIsTheLetter",
     "\x1b"
     "F\x1bV",
     {extended(0x21), extended(0x2F)}},
    {"AltShiftOAtEnd", "\x1bO", {extended(0x18)}},
    {"Alt1",
     "\x1b"
     "1",
     {extended(0x78)}},
    {"Alt2",
     "\x1b"
     "2",
     {extended(0x79)}},
    {"Alt9",
     "\x1b"
     "9",
     {extended(0x80)}},
    {"Alt0",
     "\x1b"
     "0",
     {extended(0x81)}},
    {"AltMinusAndEquals", "\x1b-\x1b=", {extended(0x82), extended(0x83)}},
    {"AltShiftDigitIsTheDigit", "\x1b!\x1b)", {extended(0x78), extended(0x81)}},
    {"AltEnter", "\x1b\r", {extended(0x1C)}},
    {"AltBackspace", "\x1b\x7f", {extended(0x0E)}},
    {"AltSpace", "\x1b ", {extended(0x39)}},
    {"AltPunctuation",
     "\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/\x1b]",
     {extended(0x27), extended(0x28), extended(0x29), extended(0x2B), extended(0x33), extended(0x34), extended(0x35),
      extended(0x1B)}},
    {"AltShiftPunctuation",
     "\x1b:\x1b\"\x1b~\x1b|\x1b<\x1b>\x1b?\x1b{\x1b}\x1b_\x1b+",
     {extended(0x27), extended(0x28), extended(0x29), extended(0x2B), extended(0x33), extended(0x34), extended(0x35),
      extended(0x1A), extended(0x1B), extended(0x82), extended(0x83)}},
};

// A terminal sends the shifted character, but a PC's Alt chord has one code per key, so Shift is
// lost: 1 and ! both give 0x78, 0 and ) both give 0x81. The digit row runs on from 0x78 for 1 to
// 0x81 for 0, then 0x82 for minus and 0x83 for equals. ESC O becomes Alt+O only once the input
// ends, because O may also begin a function or arrow key.
INSTANTIATE_TEST_SUITE_P(AltChords, FromATerminal, testing::ValuesIn(ALT_CHORD_CASES), case_name);

// From a terminal every printable byte after ESC is an Alt chord: none
// comes out plain.
TEST(KeyDecoder, NoPrintableByteAfterEscapeComesOutPlainFromATerminal) {
    // The range ends before 0x7F, which is Backspace and has its own row. The left bracket and O
    // are included: nothing follows them here, so the end of the input turns them into chords too.
    for (int byte = 0x20; byte < 0x7F; ++byte) {
        const std::vector<Key> keys = decode(std::string{'\x1b', static_cast<char>(byte)}, Source::Terminal);
        // Exactly one key, so the ESC must not appear beside the chord. The test stops here on a
        // wrong count because the next lines read keys[0].
        ASSERT_EQ(keys.size(), 1u) << "byte " << byte;
        EXPECT_TRUE(keys[0].extended) << "byte " << byte;
        EXPECT_NE(keys[0].code, 0) << "byte " << byte;
    }
}

// From a script every printable byte after ESC is a key of its own after
// the Escape key.
TEST(KeyDecoder, EveryByteAfterEscapeIsItsOwnKeyFromAScript) {
    for (int byte = 0x20; byte < 0x7F; ++byte) {
        // These two may begin a sequence, so the decoder treats them differently from the other
        // bytes. The script table covers what happens when they are cut short.
        if (byte == '[' || byte == 'O') continue;
        const std::vector<Key> keys = decode(std::string{'\x1b', static_cast<char>(byte)}, Source::Script);
        EXPECT_EQ(keys, (std::vector<Key>{plain(0x1B), plain(byte)})) << "byte " << byte;
    }
}

// Follows one sequence byte by byte. The decoder must give out nothing until the final byte
// settles the meaning, and in_sequence tells the caller that something is still held back.
TEST(KeyDecoder, EscapeWaitsForWhatFollows) {
    KeyDecoder decoder(Source::Terminal);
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

// Here finish stands for the pause, and the same decoder goes on afterwards. Without the first
// finish, ESC [ A would be the up arrow; without the second, ESC and the carriage return would be
// Alt+Enter.
TEST(KeyDecoder, PauseAfterEscapeMakesItTheEscapeKey) {
    KeyDecoder decoder(Source::Terminal);
    std::vector<Key> keys;
    decoder.feed(0x1B, keys);
    decoder.finish(keys);
    decoder.feed('[', keys);
    decoder.feed('A', keys);
    decoder.feed(0x1B, keys);
    decoder.finish(keys);
    decoder.feed('\r', keys);
    EXPECT_EQ(keys, (std::vector<Key>{plain(0x1B), plain('['), plain('A'), plain(0x1B), plain(0x0D)}));
}

// The bytes are ESC, [, twenty times 1 and ~, 23 in all. The decoder gives up on so long a
// sequence and returns what it held instead of dropping it.
TEST(KeyDecoder, OverlongSequenceComesOutAsTyped) {
    const std::string bytes = "\x1b[" + std::string(20, '1') + "~";
    const std::vector<Key> keys = decode(bytes, Source::Terminal);
    // front and back must not be called on an empty vector, so the test stops here if no key came
    // out.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), extended(0x1A)) << "ESC [ is Alt+[";
    // The closing ~ is an ordinary key, because the sequence it would have ended was already
    // abandoned.
    EXPECT_EQ(keys.back(), plain('~'));
    // One fewer than the bytes, 22 for 23, as ESC and [ share a key.
    EXPECT_EQ(keys.size(), bytes.size() - 1);
    EXPECT_EQ(decode(bytes, Source::Script).size(), bytes.size()) << "from a script, ESC [ are two keys";
}

}  // namespace
