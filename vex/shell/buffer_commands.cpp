// SPDX-License-Identifier: MIT
// The operator's buffer commands: pattern, dumps, buffer switch, compare,
// copy and data entry into the write buffer.
#include <cstring>

#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

namespace {

// Data entry reaches the first two sectors' worth of the write buffer.
constexpr int MAX_BUFFER_OFFSET = 1023;

// Everything but read_buffer counts as the write buffer, so callers pass one of the two.
std::int16_t count_of(const std::uint8_t* buffer) { return buffer == read_buffer ? read_count : write_count; }

}  // namespace

void pattern_command(const CommandCall& call) {
    if (call.value_given) {
        settings.pattern = static_cast<std::uint16_t>(call.value);
        fill_pattern(write_buffer);
        print_console("Pattern %2d is in Write Buffer\n", settings.pattern);
    } else {
        print_console("Current Data Pattern is: %2d\n", settings.pattern);
    }
}

void dump_command(const CommandCall& call) {
    // A count typed with the command takes the place of the number of bytes the buffer is recorded
    // as holding.
    const int count = call.value_given ? call.value : count_of(current_buffer);
    print_both("Dump of %s \n", buffer_name(current_buffer));
    dump_buffer(count, current_buffer);
}

void dump_read_command() {
    print_both("Dump of Read Buffer\n");
    dump_buffer(read_count, read_buffer);
}

void dump_write_command() {
    print_both("Dump of Write Buffer\n");
    dump_buffer(write_count, write_buffer);
}

// The current buffer chosen here is the one dump_command shows and the second operand of
// compare_command.
void switch_buffer_command() {
    if (current_buffer == read_buffer) {
        current_buffer = write_buffer;
        print_console("Write Buffer Contains %4d bytes\n", write_count);
    } else {
        current_buffer = read_buffer;
        print_console("Read Buffer Contains %4d bytes\n", read_count);
    }
}

void compare_command() {
    // The two sides are always different buffers, each passed with its own count, since read_count
    // and write_count may differ.
    const std::uint8_t* other = current_buffer == read_buffer ? write_buffer : read_buffer;
    compare_buffers(other, count_of(other), current_buffer, count_of(current_buffer), settings.logging_mode);
}

void copy_command() {
    print_console("Copying Read buffer to Write buffer\n");
    // The same span sizes the copy and becomes write_count, so the recorded count matches the
    // bytes copied.
    const int span = buffer_span(read_count);
    std::memcpy(write_buffer, read_buffer, static_cast<std::size_t>(span));
    write_count = static_cast<std::int16_t>(span);
    print_console("%d  bytes copied\n", write_count);
}

// An accepted offset also sets the pattern number to 0, so pat without a value then shows 0. A
// refused one changes neither setting.
void offset_command(const CommandCall& call) {
    if (call.value_given && call.value >= 0 && call.value <= MAX_BUFFER_OFFSET) {
        settings.buffer_offset = call.value;
        settings.pattern = 0;
    } else {
        print_text("Max Buffer Offset Exceeded\n");
    }
}

// Only the low 8 bits are stored: 0x1FF enters 0xFF. The offset moves on after each entry, so
// repeated data commands fill consecutive bytes; after a store at 1023 the next call is refused.
// write_count stays as it was, so entering bytes does not lengthen what duw asks for.
void data_command(const CommandCall& call) {
    if (settings.buffer_offset >= 0 && settings.buffer_offset <= MAX_BUFFER_OFFSET) {
        write_buffer[settings.buffer_offset] = static_cast<std::uint8_t>(call.value);
        print_text("Value has been entered in Write Buffer\n");
    } else {
        print_text("Max Buffer Offset Exceeded\n");
    }
    settings.buffer_offset = static_cast<std::int16_t>(settings.buffer_offset + 1);
    settings.pattern = 0;
}
