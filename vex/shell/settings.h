// SPDX-License-Identifier: MIT
// vex command shell, the top of vex: the settings, the argument state of the
// line being executed, the command sources, the tokenizer, the keyword table
// and the dispatcher, the settings report and the help viewers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "vex/controller/buffers.h"
#include "vex/controller/console.h"
#include "vex/procedures/procedure_settings.h"

// ---------------------------------------------------------------------------
// Settings: everything the operator can set, with its defaults. The layers
// below see their parts of the one record (ControllerSettings,
// ProcedureSettings); the shell keeps the data-entry offset.
// ---------------------------------------------------------------------------

struct Settings : ProcedureSettings {
    std::int16_t buffer_offset = 0;
};

extern Settings settings;

// ---------------------------------------------------------------------------
// The arguments: the line executor's state, and what a command is handed.
// ---------------------------------------------------------------------------

// Kept by the line executor from command to command: `value` starts each
// line at 0, `number` keeps its content from line to line (the text of the
// last string argument, `string_argument`, is declared with the console).
extern std::int16_t value;
extern std::int32_t number;
extern bool value_given;
extern bool string_given;

// The argument of one command, as the dispatcher hands it on.
struct CommandArgument {
    std::int16_t value = 0;
    std::int32_t number = 0;
    bool value_given = false;
    bool string_given = false;
    // The last string argument, given to this command or to one before it.
    const char* string = string_argument;
};

// ---------------------------------------------------------------------------
// Command sources, tokenizer, keyword table, dispatcher.
// ---------------------------------------------------------------------------

extern std::int16_t line_number;

// Where a source's lines come from: a command file (an ordinary C stream),
// or the operator's console, read through the platform's one standard-input
// reader so that lines, key checks and the error stop share its characters.
enum class SourceKind { File, Console };
struct CommandSource {
    SourceKind kind = SourceKind::Console;
    std::FILE* stream = nullptr;  // the command file when kind is File
};

// A file that runs itself through `exec` nests at most this deep; the next
// `exec` is refused with "Invalid File Name".
inline constexpr int MAX_EXEC_NESTING = 16;

// Reads the source's next line (at most LINE_SIZE - 1 characters, the
// newline kept); false at its end.
bool read_source_line(const CommandSource& source, char* line, int size);
// The next line of a text file as a DOS text stream gives it: at most
// `size` - 1 characters, a CR LF line end as LF alone; false at its end.
// Command files and help files are read with it.
bool read_text_line(std::FILE* stream, char* line, int size);
// Opens a command file for reading; nullptr when it cannot be opened or is
// not a file that holds lines (a directory).
std::FILE* open_command_file(const char* name);
// A C stream on standard input that takes its characters from the
// platform's reader one at a time, for readers that want a FILE* (the
// bad-track list typed at the keyboard): it reads no further than they do,
// so the lines after theirs are read as commands again. Close with fclose.
std::FILE* open_console_stream();
void run_command_source(const CommandSource& source);
void run_command_source(std::FILE* stream);
void execute_line(char* line);
// Runs one command: the keyword as typed, and its argument.
void dispatch(const char* keyword, const CommandArgument& argument);

// A command of the language, as the command table describes it
// (vex/shell/commands.h).
struct Command;

// The keyword table: every keyword, in ascending byte order, with its
// command. Row 0 ("a") is the unrecognized command: the lookup returns it
// for a word that is no keyword.
struct KeywordEntry {
    const char* text;
    const Command* command;
};
inline constexpr int KEYWORD_COUNT = 111;
extern const std::array<KeywordEntry, KEYWORD_COUNT> keyword_table;
// The row whose text is `text`, found by bisection; 0 when there is none.
int find_keyword(const char* text);

// ---------------------------------------------------------------------------
// Settings report and help.
// ---------------------------------------------------------------------------

void print_settings_report();

extern char help_heading[LINE_SIZE];
void show_help_file(const char* name);
void show_keyword_help(const char* topic);
void wait_for_enter(std::int16_t& counter);
