// SPDX-License-Identifier: MIT
// Console and log output: every report of vex goes to standard output and,
// while a log file is open, the same text to the log.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "vex/controller/console.h"

using controller_part::settings;

namespace {

// A log that cannot take what is written to it (a full disk, /dev/full) is
// closed, and the operator told once on the console; the run goes on
// without a log. The C stream only fails when its buffer is written out,
// so every write to the log, the end of every line and the close are
// checked; the reason is taken from errno at once, before another call
// can change it.
void give_up_log(int error) {
    std::fclose(settings.log_file);
    settings.log_file = nullptr;
    settings.log_open = 0;
    print_console("Cannot write the log file %s (%s); the log is closed\n", settings.log_name,
                  std::strerror(error != 0 ? error : EIO));
}

void write_log(const char* format, va_list args) {
    errno = 0;
    std::vfprintf(settings.log_file, format, args);
    if (std::ferror(settings.log_file)) give_up_log(errno);
}

void write_log_text(const char* text) {
    errno = 0;
    std::fputs(text, settings.log_file);
    if (std::ferror(settings.log_file)) give_up_log(errno);
}

}  // namespace

void print_text(const char* text) {
    std::fputs(text, stdout);
    if (settings.log_open) write_log_text(text);
}

void print_both(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (settings.log_open) {
        va_list log_args;
        va_copy(log_args, args);
        write_log(format, log_args);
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
    write_log(format, args);
    va_end(args);
}

void vprint_log(const char* format, va_list args) {
    if (settings.log_open) write_log(format, args);
}

void flush_log() {
    if (!settings.log_open) return;
    errno = 0;
    if (std::fflush(settings.log_file) != 0 || std::ferror(settings.log_file)) give_up_log(errno);
}

void close_log() {
    flush_log();
    if (!settings.log_open) return;
    std::fclose(settings.log_file);
    settings.log_file = nullptr;
    settings.log_open = 0;
}

void open_log(const char* name) {
    close_log();
    settings.log_file = std::fopen(name, "a");
    if (settings.log_file == nullptr) {
        print_console("Cannot open the log file %s (%s); no log is kept\n", name, std::strerror(errno));
        return;
    }
    if (platform::is_machine_file(fileno(settings.log_file))) {
        std::fclose(settings.log_file);
        settings.log_file = nullptr;
        print_console("Cannot open the log file %s (it is one of the machine's own files); no log is kept\n", name);
        return;
    }
    settings.log_open = 1;
    std::snprintf(settings.log_name, sizeof settings.log_name, "%s", name);
}
