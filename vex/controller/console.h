// SPDX-License-Identifier: MIT
// The operator's console: every report goes to standard output and, while a
// log file is open, the same text to the log; and the lines the operator
// types outside the command language.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "vex/controller/controller_settings.h"

void print_text(const char* text);
// Prints `text`, console and log, at the report level logall only. Inline:
// the engine asks at every phase of every command.
inline void print_if_logall(const char* text) {
    if (controller_part::settings.logging_mode & log_level::ALL) print_text(text);
}
// A progress mark (".", "!", "+"), on the console alone: one character put
// out, without a formatted print, as scans make one for every command.
inline void print_mark(char mark) { std::putchar(mark); }
void print_both(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprint_log(const char* format, va_list args);

// Closes the log that is open, if any, and opens `name` for appending; one
// that cannot be opened is told on the console, and the run goes on
// without a log. The log never goes into one of the machine's own files
// (its media image, its description, ...), whatever the name: opened for
// appending, such a file is refused before anything is written.
void open_log(const char* name);
// Writes out what the log holds; a log that cannot take it is closed with a
// message on the console. Run after every line.
void flush_log();
// Flushes and closes the log, if one is open; also run at exit.
void close_log();

// The operator's answers to "press Enter" prompts.
extern char scratch_line[LINE_SIZE];

// The text of the last string argument of the command language. Two
// readers of this layer leave their last text in it too: a dump stopped by
// a key keeps the operator's line there, and the bad-track list reader its
// last token, so a later exec sees them.
extern char string_argument[LINE_SIZE];

// The stop convention of long operations: when a key is waiting, read the
// operator's line (up to and including its newline) into `scratch_line`.
// Returns true when a key was waiting and its line has been consumed.
bool key_stop();
