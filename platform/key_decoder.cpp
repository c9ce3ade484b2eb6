// SPDX-License-Identifier: MIT
#include "platform/key_decoder.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
// Terminals send DEL for the Backspace key; the PC keyboard gives 0x08.
constexpr std::uint8_t DELETE_CHARACTER = 0x7F;
constexpr std::uint8_t BACKSPACE = 0x08;
// No terminal sends a longer sequence for a key; past this the bytes are
// taken as typed.
constexpr std::size_t LONGEST_SEQUENCE = 16;

// The keys of the PC keyboard's main block, row by row, each with the scan
// code of its key: a byte and its shifted form share the key.
struct KeyRow {
    int first_scan_code;
    const char* plain;
    const char* shifted;
};
constexpr KeyRow MAIN_BLOCK[] = {
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};
// Alt with a digit or the two keys after them: the PC gives these their own
// codes, 0x78 (Alt+1) to 0x83 (Alt+=), not the keys' scan codes.
constexpr KeyRow ALT_DIGIT_ROW = {0x78, "1234567890-=", "!@#$%^&*()_+"};
constexpr int ALT_SPACE = 0x39;
constexpr int ALT_ENTER = 0x1C;
constexpr int ALT_BACKSPACE = 0x0E;

int scan_code_in(const KeyRow& row, std::uint8_t byte) {
    for (const char* keys : {row.plain, row.shifted}) {
        for (int i = 0; keys[i] != '\0'; ++i) {
            if (static_cast<std::uint8_t>(keys[i]) == byte) return row.first_scan_code + i;
        }
    }
    return 0;
}

// The extended key the PC gives for Alt with the key that sends `byte`, or
// 0 when the byte is no such key.
int alt_chord_key(std::uint8_t byte) {
    if (byte == CARRIAGE_RETURN) return ALT_ENTER;
    if (byte == DELETE_CHARACTER) return ALT_BACKSPACE;
    if (byte == ' ') return ALT_SPACE;
    if (const int code = scan_code_in(ALT_DIGIT_ROW, byte)) return code;
    for (const KeyRow& row : MAIN_BLOCK) {
        if (const int code = scan_code_in(row, byte)) return code;
    }
    return 0;
}

bool is_parameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The keys whose sequence ends in a letter, in both the ESC [ and the
// ESC O forms (modifier parameters such as ESC [ 1 ; 5 A are ignored).
int letter_key(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'A': return scan::UP;
        case 'B': return scan::DOWN;
        case 'C': return scan::RIGHT;
        case 'D': return scan::LEFT;
        case 'H': return scan::HOME;
        case 'F': return scan::END;
        case 'P': return scan::F1;
        case 'Q': return scan::F1 + 1;
        case 'R': return scan::F1 + 2;
        case 'S': return scan::F1 + 3;
        default: return 0;
    }
}

// The keys of the form ESC [ n ~ (VT220 numbering).
int tilde_key(int number) {
    switch (number) {
        case 1:
        case 7: return scan::HOME;
        case 2: return scan::INSERT;
        case 3: return scan::DELETE;
        case 4:
        case 8: return scan::END;
        case 5: return scan::PAGE_UP;
        case 6: return scan::PAGE_DOWN;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return scan::F1 + (number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return scan::F1 + 5 + (number - 17);
        default: return 0;
    }
}

// `held` is "[" followed by the parameters; the key, or 0 when unknown.
int csi_key(const std::string& held, std::uint8_t final_byte) {
    if (final_byte == '~') return tilde_key(std::atoi(held.c_str() + 1));
    if (final_byte == 'Z') return scan::SHIFT_TAB;
    return letter_key(final_byte);
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& keys) {
    switch (state_) {
        case State::Ground: feed_ground(byte, keys); return;
        case State::Escape:
            if (byte == '[') {
                held_.assign(1, '[');
                state_ = State::Csi;
            } else if (byte == 'O') {
                held_.assign(1, 'O');
                state_ = State::Ss3;
            } else if (const int chord = source_ == Source::Terminal ? alt_chord_key(byte) : 0) {
                state_ = State::Ground;
                keys.push_back(Key{true, chord});
            } else {
                state_ = State::Ground;
                keys.push_back(Key{false, ESCAPE});
                feed_ground(byte, keys);
            }
            return;
        case State::Csi:
            if ((is_parameter(byte) || is_intermediate(byte)) && held_.size() < LONGEST_SEQUENCE) {
                held_ += static_cast<char>(byte);
            } else if (is_final(byte)) {
                end_sequence(csi_key(held_, byte), keys);
            } else {
                give_back_held(keys);
                feed_ground(byte, keys);
            }
            return;
        case State::Ss3:
            if (is_final(byte)) {
                end_sequence(letter_key(byte), keys);
            } else {
                give_back_held(keys);
                feed_ground(byte, keys);
            }
            return;
    }
}

void KeyDecoder::finish(std::vector<Key>& keys) {
    if (state_ != State::Ground) give_back_held(keys);
}

void KeyDecoder::feed_ground(std::uint8_t byte, std::vector<Key>& keys) {
    if (byte == ESCAPE) {
        state_ = State::Escape;
        held_.clear();
    } else if (byte == LINE_FEED) {
        keys.push_back(Key{false, CARRIAGE_RETURN});
    } else if (byte == DELETE_CHARACTER) {
        keys.push_back(Key{false, BACKSPACE});
    } else if (byte == 0) {
        keys.push_back(Key{true, scan::CTRL_AT});
    } else {
        keys.push_back(Key{false, byte});
    }
}

// A sequence cut short: an ESC alone is the Escape key. From a terminal,
// ESC and "[" or "O" was Alt with that key; from a script, the Escape key
// and that key. The bytes after it come out as typed.
void KeyDecoder::give_back_held(std::vector<Key>& keys) {
    std::size_t as_typed = 0;
    if (held_.empty() || source_ == Source::Script) {
        keys.push_back(Key{false, ESCAPE});
    } else {
        keys.push_back(Key{true, alt_chord_key(static_cast<std::uint8_t>(held_[0]))});
        as_typed = 1;
    }
    for (std::size_t i = as_typed; i < held_.size(); ++i)
        keys.push_back(Key{false, static_cast<std::uint8_t>(held_[i])});
    held_.clear();
    state_ = State::Ground;
}

// A complete sequence: its key, or nothing for a sequence no PC key matches
// (a terminal's report or a key the PC keyboard lacks).
void KeyDecoder::end_sequence(int scan_code, std::vector<Key>& keys) {
    if (scan_code != 0) keys.push_back(Key{true, scan_code});
    held_.clear();
    state_ = State::Ground;
}

}  // namespace platform
