// SPDX-License-Identifier: MIT
// The block transfers between the board and the transfer buffer, and the
// buffer listing.
#include "esdi/esdixcmd/esdixcmd.h"
#include "platform/platform.h"

namespace esdixcmd {

// Moves whole blocks between the board's data port and one shared buffer, which the listing prints
// without touching the board.
std::uint16_t transfer_buffer[esdi::BLOCK_WORDS] = {};

namespace {

constexpr int WORDS_PER_LINE = 12;

}  // namespace

void read_block(std::uint8_t opcode) {
    std::uint8_t status = 0;
    // A refused command returns before the transfer, so the buffer still holds the previous block.
    if (!esdi::issue_data_command(opcode, status)) {
        esdi::report_no_answer(status);
        return;
    }
    platform::port_in_words(at::port::DATA, transfer_buffer, esdi::BLOCK_WORDS);
}

void write_block(std::uint8_t opcode) {
    std::uint8_t status = 0;
    if (!esdi::issue_data_command(opcode, status)) {
        esdi::report_no_answer(status);
        return;
    }
    // The words go out only once the command has been accepted; the buffer itself is unchanged.
    platform::port_out_words(at::port::DATA, transfer_buffer, esdi::BLOCK_WORDS);
}

void show_transfer_buffer() {
    esdi::print_string("\r\n$");
    for (int word = 0; word < esdi::BLOCK_WORDS; ++word) {
        esdi::print_hex_word(transfer_buffer[word]);
        // Counting from one breaks the line after indexes 11, 23 and so on, not after index 0.
        if ((word + 1) % WORDS_PER_LINE == 0) esdi::print_string("\r\n$");
    }
}

}  // namespace esdixcmd
