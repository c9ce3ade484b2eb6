// SPDX-License-Identifier: MIT
#include "platform/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Puts the terminal into raw keyboard and full-screen modes and undoes each one. A flag per mode
// is set once the mode is entered and cleared once it is left, so the restore functions do nothing
// when repeated or when the mode was never entered. saved_keyboard is meaningful only while
// keyboard_raw is true.
termios saved_keyboard{};
// Volatile because terminal_emergency_restore reads and clears these flags from inside signal
// handlers.
volatile bool keyboard_raw = false;
volatile bool alternate_screen = false;

// Attributes off, cursor shown, main screen back.
constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace

void write_terminal(const char* text, unsigned long length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            // Any other error drops the rest of the text silently; callers are not told.
            return;
        }
        text += written;
        length -= static_cast<unsigned long>(written);
    }
}

bool enter_raw_keyboard() {
    // A second call must not reach tcgetattr, which would save the raw settings over the original
    // ones.
    if (keyboard_raw) return true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_keyboard) != 0) return false;
    termios raw = saved_keyboard;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VINTR] = 0x03;
    // With ISIG on, the quit and suspend keys would still raise signals; disabling their
    // characters lets them arrive as plain bytes.
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    // A read blocks until at least one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    keyboard_raw = true;
    return true;
}

void restore_keyboard() {
    if (!keyboard_raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_keyboard);
    keyboard_raw = false;
}

bool keyboard_is_raw() { return keyboard_raw; }

void enter_alternate_screen() {
    constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
    // The - 1 leaves out the string's closing NUL.
    write_terminal(ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
    alternate_screen = true;
}

void leave_alternate_screen() {
    if (!alternate_screen) return;
    write_terminal(LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
    alternate_screen = false;
}

void terminal_emergency_restore() {
    if (alternate_screen) {
        // write() is async-signal-safe; the loop in write_terminal is too.
        write_terminal(LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
        alternate_screen = false;
    }
    if (keyboard_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_keyboard);
        keyboard_raw = false;
    }
}

}  // namespace platform
