// SPDX-License-Identifier: MIT
// platform-probe: drives the console, screen and keyboard services from its
// command line, so the tests can run them as a program with a real standard
// input and output. No hardware is opened.
//
//   platform-probe console|screen OP...
//   platform-probe start      (opens the hardware CV4900_HARDWARE names)
//
// OP is one of: line:SIZE (read_line), waiting (key_waiting), stop:MAX
// (buffered_line_input), char (read_char), unread:CODE (unread_char), key
// (read_key), print:TEXT (screen_printf), tty:TEXT (put_screen_char for
// each byte), dollar:TEXT (print_dollar_string), cursor:ROW,COLUMN,
// attr:CHAR,ATTRIBUTE,COUNT (write_char_attr), up:/down:LINES,TOP,LEFT,
// BOTTOM,RIGHT,ATTRIBUTE (the scroll functions), pause:MS, crash (SIGSEGV raised),
// fault (a write through a null pointer),
// exit:STATUS.
//
// Results of the reading operations go to standard error in screen mode
// (standard output carries the page) and to standard output in console mode.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lifecycle.h"
#include "platform/platform.h"

namespace {

bool on_console = false;

std::FILE* results() { return on_console ? stdout : stderr; }

// The text of an operation's argument with \n, \r, \t, \a, \b, \e, \\ and
// \xHH escapes.
std::string unescape(const char* text) {
    std::string out;
    for (; *text != '\0'; ++text) {
        if (*text != '\\' || text[1] == '\0') {
            out += *text;
            continue;
        }
        ++text;
        switch (*text) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e': out += '\x1b'; break;
            case 'x': {
                char digits[3] = {text[1], text[1] != '\0' ? text[2] : '\0', '\0'};
                out += static_cast<char>(std::strtol(digits, nullptr, 16));
                text += std::strlen(digits);
                break;
            }
            default: out += *text; break;
        }
    }
    return out;
}

// Shows a read text with its control characters visible.
std::string visible(const char* text) {
    std::string out;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            out += "\\n";
        else if (*text == '\r')
            out += "\\r";
        else
            out += *text;
    }
    return out;
}

std::vector<int> numbers(const char* text) {
    std::vector<int> values;
    char* end = nullptr;
    for (const char* at = text; *at != '\0'; at = (*end == ',') ? end + 1 : end) {
        values.push_back(static_cast<int>(std::strtol(at, &end, 0)));
        if (end == at) break;
    }
    values.resize(6, 0);
    return values;
}

bool reports_result(const std::string& op) {
    const std::string name = op.substr(0, op.find(':'));
    return name == "line" || name == "waiting" || name == "stop" || name == "char" || name == "key";
}

void run(const std::string& op) {
    const std::size_t colon = op.find(':');
    const std::string name = op.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : op.substr(colon + 1);
    const std::vector<int> n = numbers(argument.c_str());
    if (name == "line") {
        std::vector<char> buffer(static_cast<std::size_t>(n[0]) + 1, '\0');
        if (platform::read_line(buffer.data(), static_cast<std::size_t>(n[0])))
            std::fprintf(results(), "line[%s]\n", visible(buffer.data()).c_str());
        else
            std::fprintf(results(), "line-end\n");
    } else if (name == "waiting") {
        std::fprintf(results(), "waiting=%d\n", platform::key_waiting() ? 1 : 0);
    } else if (name == "stop") {
        std::vector<char> buffer(static_cast<std::size_t>(n[0]) + 1, '\0');
        platform::buffered_line_input(buffer.data(), static_cast<std::size_t>(n[0]));
        std::fprintf(results(), "stop[%s]\n", visible(buffer.data()).c_str());
    } else if (name == "char") {
        const int ch = platform::read_char();
        std::fprintf(results(), "char=%d\n", ch);
    } else if (name == "unread") {
        platform::unread_char(n[0]);
    } else if (name == "key") {
        const int key = platform::read_key();
        std::fprintf(results(), "key=%d\n", key);
    } else if (name == "print") {
        platform::screen_printf("%s", unescape(argument.c_str()).c_str());
    } else if (name == "tty") {
        for (const char ch : unescape(argument.c_str())) platform::put_screen_char(ch);
    } else if (name == "dollar") {
        platform::print_dollar_string(unescape(argument.c_str()).c_str());
    } else if (name == "cursor") {
        platform::set_cursor(n[0], n[1]);
    } else if (name == "attr") {
        platform::write_char_attr(static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]), n[2]);
    } else if (name == "up") {
        platform::scroll_window_up(n[0], n[1], n[2], n[3], n[4], static_cast<std::uint8_t>(n[5]));
    } else if (name == "down") {
        platform::scroll_window_down(n[0], n[1], n[2], n[3], n[4], static_cast<std::uint8_t>(n[5]));
    } else if (name == "pause") {
        usleep(static_cast<useconds_t>(n[0]) * 1000);
    } else if (name == "crash") {
        std::raise(SIGSEGV);
    } else if (name == "fault") {
        static volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (name == "exit") {
        platform::exit_program(n[0]);
    } else {
        std::fprintf(stderr, "platform-probe: unknown operation %s\n", op.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        platform::start("platform-probe", platform::Display::Console);
        platform::exit_program(0);
    }
    if (argc < 2 || (std::strcmp(argv[1], "console") != 0 && std::strcmp(argv[1], "screen") != 0)) {
        std::fprintf(stderr, "usage: platform-probe start | console|screen OP...\n");
        return 2;
    }
    on_console = std::strcmp(argv[1], "console") == 0;
    platform::start_without_hardware(on_console ? platform::Display::Console : platform::Display::Screen);
    for (int i = 2; i < argc; ++i) {
        run(argv[i]);
        // Results go out as they come; printed text as the platform shows it.
        if (reports_result(argv[i])) std::fflush(results());
    }
    platform::exit_program(0);
}
