// SPDX-License-Identifier: MIT
// The console routines of the ESDI utilities: DOS character and string
// output, the key read, the BIOS screen blank and cursor, and upper-case
// hexadecimal.
#include "esdi/common/esdi.h"
#include "platform/platform.h"

namespace esdi {

void put_char(char character) { platform::put_char(character); }

// An extended key is one key: its scan code is taken with it, so it can
// never come out as a menu key of its own (Alt+M's scan code 0x32 is "2").
int get_key() {
    const int key = platform::read_key();
    if (key == 0) platform::read_key();
    return key;
}

void blank_screen() {
    platform::scroll_window_down(0, 0, 0, platform::SCREEN_ROWS - 1, platform::SCREEN_COLUMNS - 1, 0x07);
}

void cursor_home() { platform::set_cursor(0, 0); }

void print_string(const char* text) { platform::print_dollar_string(text); }

void print_hex_digit(unsigned value) { put_char("0123456789ABCDEF"[value & 0xF]); }

void print_hex_byte(std::uint8_t value) {
    print_hex_digit(value >> 4);
    print_hex_digit(value);
}

void print_hex_word(std::uint16_t value) {
    print_hex_byte(static_cast<std::uint8_t>(value >> 8));
    put_char(' ');
    print_hex_byte(static_cast<std::uint8_t>(value & 0xFF));
    put_char(' ');
}

int hex_digit_value(int character) {
    const int value = character - 0x30;
    return value >= 10 ? value - 7 : value;
}

int get_key_between(char first, char last) {
    int key = get_key();
    while (key < first || key > last) key = get_key();
    return key;
}

void run_menu_loop(const char* program, void (*menu_pass)()) {
    platform::start(program, platform::Display::Screen);
    for (;;) {
        blank_screen();
        cursor_home();
        menu_pass();
        print_string("\r\n\n      HIT ANY KEY TO CONTINUE $");
        get_key();
    }
}

}  // namespace esdi
