// Turns the bytes a terminal sends for keys into PC keys: plain characters,
// and the extended keys (the cursor block, the function keys) that the PC
// keyboard reports by scan code. A pure state machine, fed one byte at a
// time.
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
    // Feeds one byte; appends the keys it completes. LF comes out as CR.
    void feed(std::uint8_t byte, std::vector<Key>& keys);
    // The bytes stop (end of input, or a pause on a terminal): a sequence
    // begun comes out as the plain keys typed, so a lone ESC is ESC.
    void finish(std::vector<Key>& keys);
    // True while the bytes so far may still become an escape sequence.
    bool in_sequence() const { return state_ != State::Ground; }

private:
    enum class State {
        Ground,
        Escape,   // ESC seen
        Csi,      // ESC [ and parameters
        Ss3,      // ESC O
    };
    void feed_ground(std::uint8_t byte, std::vector<Key>& keys);
    void give_back_held(std::vector<Key>& keys);
    void end_sequence(int scan_code, std::vector<Key>& keys);

    State state_ = State::Ground;
    std::string held_;  // the sequence's bytes after ESC
};

}  // namespace platform
