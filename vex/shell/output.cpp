// Console and log output: every report of vex goes to standard output and,
// while a log file is open, the same text to the log.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vex/shell/settings.h"

void print_text(const char* text) {
    std::printf("%s", text);
    if (settings.log_open) std::fprintf(settings.log_file, "%s", text);
}

void print_if_logall(const char* text) {
    if (settings.logging_mode & log_level::ALL) print_text(text);
}

void print_both(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (settings.log_open) {
        va_list log_args;
        va_copy(log_args, args);
        std::vfprintf(settings.log_file, format, log_args);
        va_end(log_args);
    }
    std::vprintf(format, args);
    va_end(args);
}

void print_console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void print_log(const char* format, ...) {
    if (!settings.log_open) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(settings.log_file, format, args);
    va_end(args);
}

static void close_log() {
    if (settings.log_open) std::fclose(settings.log_file);
    settings.log_file = nullptr;
    settings.log_open = 0;
}

// `extra` is the keyword's level (1 lognorm, 2 logall, 4 logerr), or -1 for
// logoff. A log that cannot be opened is not reported: the run goes on
// without one.
void logging_command(const char* /*keyword*/, std::int16_t extra) {
    if (extra == -1) {
        close_log();
        return;
    }
    settings.logging_mode = extra;
    if (!string_given) return;
    close_log();
    settings.log_file = std::fopen(string_argument, "a");
    if (settings.log_file == nullptr) return;
    settings.log_open = 1;
    std::snprintf(settings.log_name, sizeof settings.log_name, "%s", string_argument);
}
