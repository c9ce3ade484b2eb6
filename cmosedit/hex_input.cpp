// SPDX-License-Identifier: MIT
// The operator's hexadecimal answers, scanned character by character from
// the console reader with the rules of the C library's "%x" conversion.
#include <cctype>
#include <cstdio>

#include "cmosedit/cmosedit.h"
#include "platform/platform.h"

namespace cmosedit {

namespace {

int hex_digit(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

HexAnswer read_hex_answer() {
    HexAnswer answer;
    int ch = platform::read_char();
    while (ch != EOF && std::isspace(ch)) ch = platform::read_char();
    if (ch == '+' || ch == '-') {
        answer.negative = ch == '-';
        ch = platform::read_char();
    }
    if (hex_digit(ch) < 0) {
        platform::unread_char(ch);
        return answer;
    }
    answer.given = true;
    // A leading zero may carry the "0x" prefix; like the C library, a prefix
    // with no digits after it still reads as the number zero.
    if (ch == '0') {
        ch = platform::read_char();
        if (ch == 'x' || ch == 'X') ch = platform::read_char();
    }
    std::uint32_t magnitude = 0;
    for (int digit = hex_digit(ch); digit >= 0; digit = hex_digit(ch)) {
        if (magnitude >> 28 != 0) answer.beyond_32_bits = true;
        magnitude = (magnitude << 4) | static_cast<std::uint32_t>(digit);
        ch = platform::read_char();
    }
    platform::unread_char(ch);
    answer.low_bits = answer.negative ? 0u - magnitude : magnitude;
    return answer;
}

}  // namespace cmosedit
