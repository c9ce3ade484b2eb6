// SPDX-License-Identifier: MIT
// What the three ESDI utilities (esdicfg, esdixcmd, esditest) share: the
// board's ports and vendor commands, the drive configuration block, the
// ESDI command word, the console routines and the board command issue.
#pragma once

#include <cstdint>

#include "platform/at_controller.h"

namespace esdi {

inline constexpr int BLOCK_WORDS = 256;

// The status reads a utility makes before it gives up on the board. A
// command that ends at all ends within a few thousand reads (the longest,
// a full-stroke seek of the drive, takes well under a second); two million
// reads are some seconds of AT bus time, so only a board that has stopped
// answering reaches the bound.
inline constexpr long MAX_STATUS_READS = 2'000'000;

// The 256 words the board returns for at::opcode::READ_DRIVE_CONFIG; the utilities use
// the first ten.
struct DriveConfigBlock {
    std::uint16_t words[BLOCK_WORDS] = {};
};
static_assert(sizeof(DriveConfigBlock) == 512);

inline constexpr int CONFIG_BYTES_PER_TRACK_WORD = 4;  // unformatted bytes per track

// An ESDI command: opcode in bits 15-12, parameter in bits 11-0. The board
// takes it in the cylinder registers, high byte in 0x1F5, low byte in 0x1F4.
struct EsdiCommandWord {
    std::uint16_t value = 0;
};

inline EsdiCommandWord esdi_command_word(unsigned opcode, unsigned parameter) {
    return EsdiCommandWord{
        static_cast<std::uint16_t>((opcode & 0xF) << at::ESDI_OPCODE_SHIFT | (parameter & at::ESDI_PARAMETER_MASK))};
}

// ---------------------------------------------------------------------------
// Console routines
// ---------------------------------------------------------------------------

// DOS function 02h.
void put_char(char character);
// DOS function 08h: one key, no echo; Ctrl-C (and the end of input) ends
// the program. An extended key (a function key, an Alt chord) gives 0, its
// scan code taken with it.
int get_key();
// BIOS function 07h with no lines: the whole 80x25 window blanked with the
// normal attribute.
void blank_screen();
// BIOS function 02h: page 0, row 0, column 0.
void cursor_home();
// DOS function 09h: `text` ends with "$", which is not printed.
void print_string(const char* text);
// Upper-case hexadecimal: the low four bits of `value`; two digits of a
// byte; a word as high byte, space, low byte, space.
void print_hex_digit(unsigned value);
void print_hex_byte(std::uint8_t value);
void print_hex_word(std::uint16_t value);
// The value of an upper-case hexadecimal digit character.
int hex_digit_value(int character);
// Reads keys with get_key until one from `first` to `last` arrives; the
// others are ignored without echo or bell.
int get_key_between(char first, char last);

// The loop every utility runs until Ctrl-C: opens the machine for
// `program`, then for ever blanks the screen, homes the cursor, runs
// `menu_pass` (the menu, the operator's choice and its action) and waits
// for a key after "HIT ANY KEY TO CONTINUE".
[[noreturn]] void run_menu_loop(const char* program, void (*menu_pass)());

// ---------------------------------------------------------------------------
// Board commands
// ---------------------------------------------------------------------------

// Writes `opcode` to the command port and reads the status until busy is
// clear and DRQ is set. False when that has not happened within
// MAX_STATUS_READS reads; `status` holds the last status read.
bool issue_data_command(std::uint8_t opcode, std::uint8_t& status);

// Reads the status until busy is clear. False when it is still set after
// MAX_STATUS_READS reads; `status` holds the last status read.
bool wait_while_busy(std::uint8_t& status);

// Tells the operator that the board gave no answer, with its last status.
void report_no_answer(std::uint8_t status);

}  // namespace esdi
