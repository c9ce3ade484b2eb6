// SPDX-License-Identifier: MIT
// DOS function 08h on the bytes of standard input.
#include <deque>

#include "platform/console_input.h"
#include "platform/display.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/stop_request.h"
#include "platform/terminal_mode.h"

namespace platform {

namespace {

constexpr int CTRL_C = 0x03;
// A terminal sends the bytes of one key together; an ESC followed by this
// much silence was the Escape key itself.
constexpr int ESCAPE_PAUSE_MS = 50;

// Alt chords come only from a person at a terminal; a script's ESC is the
// Escape key. A screen program's keyboard is raw exactly when standard input
// is a terminal (set up by start, before any key is read).
KeyDecoder& decoder() {
    static KeyDecoder keys(keyboard_is_raw() ? KeyDecoder::Source::Terminal : KeyDecoder::Source::Script);
    return keys;
}
std::deque<Key> decoded;
// The scan code still owed after the 0 of an extended key.
int owed_scan_code = -1;

// While the terminal is too small for the page, a key would act on a page
// nobody sees (one Enter at velta's hidden menu would start a format). Such
// keys are read and dropped, each with a bell, until the terminal is made
// large enough and the page is drawn again; a key typed after that acts.
// Ctrl-C still ends the program (as its signal, or as its byte).
bool typed_blind = false;

void drop_typed_blind(int byte) {
    std::vector<Key> dropped;
    typed_blind = true;
    if (byte == console_input::NO_INPUT_YET) {
        decoder().finish(dropped);
    } else if (byte == CTRL_C) {
        exit_program(0);
    } else {
        decoder().feed(static_cast<std::uint8_t>(byte), dropped);
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) write_terminal("\a", 1);
}

// The page is seen again: a key sequence begun while it was hidden is
// dropped too.
void end_blind_typing() {
    if (!typed_blind) return;
    typed_blind = false;
    std::vector<Key> dropped;
    decoder().finish(dropped);
}

// Waits for the bytes of at least one key typed at the page. Returns false
// at the end of input with no key left. The page is hidden or shown only
// while the wait for input draws it, before the wait, so a byte read while
// it is hidden was typed blind.
bool decode_next_key() {
    std::vector<Key> keys;
    while (keys.empty()) {
        const bool pause_ends_sequence = decoder().in_sequence() && keyboard_is_raw();
        const int byte = console_input::next_byte(pause_ends_sequence ? ESCAPE_PAUSE_MS : -1);
        if (page_hidden()) {
            if (byte == console_input::END_OF_INPUT) return false;
            drop_typed_blind(byte);
            continue;
        }
        end_blind_typing();
        if (byte == console_input::END_OF_INPUT) {
            decoder().finish(keys);
            if (keys.empty()) return false;
        } else if (byte == console_input::NO_INPUT_YET) {
            decoder().finish(keys);
        } else {
            decoder().feed(static_cast<std::uint8_t>(byte), keys);
        }
    }
    decoded.insert(decoded.end(), keys.begin(), keys.end());
    return true;
}

}  // namespace

bool key_queued() { return owed_scan_code >= 0 || !decoded.empty() || decoder().in_sequence(); }

int read_key() {
    honour_stop_request();
    if (owed_scan_code >= 0) {
        const int scan_code = owed_scan_code;
        owed_scan_code = -1;
        return scan_code;
    }
    show_page_for_key_wait();
    // Keys typed ahead are not taken while the page cannot be seen.
    if (page_hidden()) decoded.clear();
    if (decoded.empty() && !decode_next_key()) exit_program(0);
    const Key key = decoded.front();
    decoded.pop_front();
    if (key.extended) {
        owed_scan_code = key.code;
        return 0;
    }
    if (key.code == CTRL_C) exit_program(0);
    return key.code;
}

}  // namespace platform
