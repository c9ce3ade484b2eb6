// SPDX-License-Identifier: MIT
// The line executor: echoes a line, normalises it and splits it into
// keywords and their arguments, handing each command to the dispatcher.
#include <cstdio>
#include <cstring>

#include "vex/shell/settings.h"

std::int16_t value = 0;
std::int32_t number = 0;
bool value_given = false;
bool string_given = false;

namespace {

bool ends_keyword(char c) { return c == ',' || c == ':' || c == ';' || c == '/' || c == '\n' || c == '\0'; }

bool ends_argument(char c) { return c == ',' || c == ';' || c == '\n' || c == '\0'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Upper case becomes lower case, blanks and tabs go, and a backspace takes
// back the last character kept, as the operator meant it.
void normalise(char* line) {
    char* kept = line;
    for (const char* p = line; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t') continue;
        if (c == '\b') {
            if (kept > line) --kept;
            continue;
        }
        *kept++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    *kept = '\0';
}

// The 32-bit reading of an argument follows the C library's "%10ld" scan;
// a text that is no number leaves `number` as it was.
void scan_decimal_number(const char* text) {
    long scanned = 0;
    if (std::sscanf(text, "%10ld", &scanned) == 1) number = static_cast<std::int32_t>(scanned);
}

void scan_hex_number(const char* text) {
    unsigned long scanned = 0;
    if (std::sscanf(text, "%8lx", &scanned) == 1) number = static_cast<std::int32_t>(scanned);
}

// Reads the argument that starts at `p` and returns where the line goes on;
// `at_end` is set when the argument ran to the end of the line.
const char* read_argument(const char* p, bool& at_end) {
    scan_decimal_number(p);

    const char* q = p;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = (*q++ == '-');
    std::uint16_t accumulated = 0;
    while (*q >= '0' && *q <= '9') accumulated = static_cast<std::uint16_t>(accumulated * 10 + (*q++ - '0'));
    if (negative) accumulated = static_cast<std::uint16_t>(-accumulated);
    value = static_cast<std::int16_t>(accumulated);

    if (ends_argument(*q)) {
        value_given = true;
        at_end = (*q == '\0');
        return at_end ? q : q + 1;
    }

    int length = 0;
    const char* r = p;
    while (!ends_argument(*r)) {
        if (length < LINE_SIZE - 1) string_argument[length++] = *r;
        ++r;
    }
    string_argument[length] = '\0';
    string_given = true;

    accumulated = 0;
    const char* h = string_argument;
    for (int digit = hex_digit(*h); digit >= 0; digit = hex_digit(*++h)) {
        accumulated = static_cast<std::uint16_t>(accumulated * 16 + digit);
    }
    value = static_cast<std::int16_t>(accumulated);
    if (h != string_argument) value_given = true;
    scan_hex_number(string_argument);

    at_end = (*r == '\0');
    return at_end ? r : r + 1;
}

}  // namespace

void execute_line(char* line) {
    ++line_number;
    print_both("%3d %s\n", line_number, line);
    normalise(line);

    value_given = false;
    value = 0;
    const char* p = line;
    for (;;) {
        char keyword[LINE_SIZE];
        int length = 0;
        while (!ends_keyword(*p) && length < LINE_SIZE - 1) keyword[length++] = *p++;
        keyword[length] = '\0';
        if (length == 0) break;
        // A keyword cut at the buffer's size runs on to its separator.
        while (!ends_keyword(*p)) ++p;

        const char separator = *p;
        value_given = false;
        string_given = false;
        bool at_end = (separator == '\0');
        if (!at_end) ++p;
        if (separator == ':' || separator == '/') p = read_argument(p, at_end);

        dispatch(keyword, CommandArgument{value, number, value_given, string_given, string_argument});

        if (separator == ';' || at_end) break;
    }
    print_console("\n");
    flush_log();
}
