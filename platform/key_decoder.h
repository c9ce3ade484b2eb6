// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends for keys into PC keys: plain characters,
// and the extended keys (the cursor block, the function keys, Alt chords)
// that the PC keyboard reports by scan code. A pure state machine, fed one
// byte at a time.
//
// A terminal sends Alt with a key as ESC followed at once by the key's byte.
// From a terminal, ESC followed, before the bytes stop, by a printable byte,
// CR or DEL is that Alt chord: the extended key the PC gives for it (Alt+Q
// 0x10 to Alt+P 0x19, Alt+A 0x1E to Alt+L 0x26, Alt+Z 0x2C to Alt+M 0x32, a
// shifted letter as its letter; Alt+1 0x78 to Alt+9 0x80, Alt+0 0x81, Alt+-
// 0x82, Alt+= 0x83 and their shifted symbols; the other punctuation keys
// their own scan codes ([ 0x1A, ] 0x1B, ; 0x27, ' 0x28, ` 0x29, \ 0x2B, ,
// 0x33, . 0x34, / 0x35); Alt+Space 0x39, Alt+Enter 0x1C, Alt+Backspace
// 0x0E). An ESC followed by another ESC, another control byte or nothing
// (the end of the bytes, a pause) is the Escape key.
//
// A script (a pipe or a file) types no chords: there ESC is the Escape key
// and the byte after it a key of its own, unless the two begin a terminal
// key sequence (ESC [, ESC O); a sequence cut short comes out as typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// PC scan codes of the extended keys.
namespace scan {
inline constexpr int F1 = 0x3B;  // F1 to F10 are 0x3B to 0x44
inline constexpr int HOME = 0x47;
inline constexpr int UP = 0x48;
inline constexpr int PAGE_UP = 0x49;
inline constexpr int LEFT = 0x4B;
inline constexpr int RIGHT = 0x4D;
inline constexpr int END = 0x4F;
inline constexpr int DOWN = 0x50;
inline constexpr int PAGE_DOWN = 0x51;
inline constexpr int INSERT = 0x52;
inline constexpr int DELETE = 0x53;
inline constexpr int SHIFT_TAB = 0x0F;
inline constexpr int CTRL_AT = 0x03;  // Ctrl-@ (Ctrl-2), which the PC sends as an extended key
}  // namespace scan

struct Key {
    bool extended = false;
    int code = 0;  // the character, or the scan code of an extended key
    bool operator==(const Key&) const = default;
};

inline constexpr std::uint8_t ESCAPE = 0x1B;

class KeyDecoder {
public:
    // Where the bytes come from: a person at a terminal, or a script.
    enum class Source { Terminal, Script };
    explicit KeyDecoder(Source source) : source_(source) {}

    // Feeds one byte; appends the keys it completes. LF comes out as CR.
    void feed(std::uint8_t byte, std::vector<Key>& keys);
    // The bytes stop (end of input, or a pause on a terminal): a lone ESC is
    // ESC, and a sequence begun comes out as the keys typed.
    void finish(std::vector<Key>& keys);
    // True while the bytes so far may still become an escape sequence.
    bool in_sequence() const { return state_ != State::Ground; }

private:
    enum class State {
        Ground,
        Escape,  // ESC seen
        Csi,     // ESC [ and parameters
        Ss3,     // ESC O
    };
    void feed_ground(std::uint8_t byte, std::vector<Key>& keys);
    void give_back_held(std::vector<Key>& keys);
    void end_sequence(int scan_code, std::vector<Key>& keys);

    Source source_;
    State state_ = State::Ground;
    std::string held_;  // the sequence's bytes after ESC
};

}  // namespace platform
