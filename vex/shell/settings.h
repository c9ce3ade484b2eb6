// SPDX-License-Identifier: MIT
// vex command shell: the current settings, the argument state of the line
// being executed, the console and log output, the command sources, the data
// buffers and patterns, the settings report and the help viewers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "vex/shell/command_id.h"

// ---------------------------------------------------------------------------
// Settings: everything the operator can set, with its defaults.
// ---------------------------------------------------------------------------

inline constexpr int LINE_SIZE = 132;  // 131 characters and the terminator

// Report levels of `logging_mode`. The commands set exactly one of NORMAL
// (lognorm), ALL (logall) and ERRORS (logerr); the levels are exact values,
// so ALL does not include the extras of NORMAL. QUIET is never set by a
// command: the statistical scans add it to ERRORS to silence the engine's
// error lines.
namespace log_level {
inline constexpr std::int16_t NORMAL = 1;
inline constexpr std::int16_t ALL = 2;
inline constexpr std::int16_t ERRORS = 4;
inline constexpr std::int16_t QUIET = 8;
}  // namespace log_level

// Values of `ecc_mode`.
namespace check_mode {
inline constexpr std::int16_t ECC = 0x80;
inline constexpr std::int16_t CRC = 0;
}  // namespace check_mode

// Values of `chip`: the controller chip under test.
namespace controller_chip {
inline constexpr std::int16_t CV8430 = 0;
inline constexpr std::int16_t CV8450 = 1;
}  // namespace controller_chip

struct Settings {
    std::int16_t drive = 0;
    std::int16_t cylinders = 969;
    std::int16_t heads = 9;
    std::int16_t sectors_per_track = 36;
    std::int16_t precomp_cylinder = 255;
    std::int16_t cylinder = 0;
    std::int16_t head = 0;
    std::int16_t sector = 1;
    std::int16_t block_count = 1;
    std::int16_t sector_size = 512;
    std::int16_t step_rate = 0;
    std::int16_t interleave = 11;
    std::int16_t gap_size = 29;
    std::int16_t retries_disabled = 1;
    std::int16_t ecc_mode = check_mode::ECC;
    std::int16_t stop_on_error = 0;
    std::int16_t opcode = 0;
    std::int16_t format_flag = 0;
    std::int16_t retry_timer = 660;
    std::int16_t test_cylinders = 20;
    std::int32_t delay = 1;
    std::int32_t sret = 100;
    std::int32_t stime = 99999;
    std::int16_t chip = controller_chip::CV8430;
    std::int16_t burst_length = 5;
    std::int16_t bad_track_skipping = 0;
    std::int16_t id_logging = 0;
    std::int16_t logging_mode = log_level::NORMAL;
    std::int16_t log_open = 0;
    std::FILE* log_file = nullptr;
    char log_name[LINE_SIZE] = {};
    std::uint16_t pattern = 1;
    std::uint16_t fill_value = 0;
    std::uint16_t seed = 1234;
    std::int16_t buffer_offset = 0;
    char title[LINE_SIZE] = {};
};

extern Settings settings;

// Gives a setting a value for the length of a scope and puts the previous
// value back when the scope ends, however it ends. Long procedures lower
// the report level this way, so they can return from anywhere.
template <typename T>
class ScopedSetting {
public:
    ScopedSetting(T& field, std::type_identity_t<T> value) : field_(field), saved_(field) { field_ = value; }
    ~ScopedSetting() { field_ = saved_; }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    // The value the setting had before the scope.
    T saved() const { return saved_; }

private:
    T& field_;
    T saved_;
};

// ---------------------------------------------------------------------------
// Argument state of the command being dispatched.
// ---------------------------------------------------------------------------

extern std::int16_t value;
extern std::int32_t number;
extern bool value_given;
extern bool string_given;
extern char string_argument[LINE_SIZE];

// ---------------------------------------------------------------------------
// Output: console, and the log while it is open.
// ---------------------------------------------------------------------------

void print_text(const char* text);
void print_if_logall(const char* text);
void print_both(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprint_log(const char* format, va_list args);
void logging_command(const char* keyword, std::int16_t extra);
// Writes out what the log holds; a log that cannot take it is closed with a
// message on the console. Run after every line.
void flush_log();
// Flushes and closes the log, if one is open; also run at exit.
void close_log();

// ---------------------------------------------------------------------------
// Command sources, tokenizer, keyword table, dispatcher.
// ---------------------------------------------------------------------------

extern std::int16_t line_number;
extern char scratch_line[LINE_SIZE];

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
void dispatch(const char* keyword, std::int16_t value);

struct KeywordEntry {
    const char* text;
    CommandId id;
    std::uint16_t extra;  // opcode or report level; NO_EXTRA otherwise
};
// The extra word of the rows that carry neither an opcode nor a level.
inline constexpr std::uint16_t NO_EXTRA = 0xFFFF;
inline constexpr int KEYWORD_COUNT = 111;
extern const KeywordEntry keyword_table[KEYWORD_COUNT];
int find_keyword(const char* text);

// The stop convention of long operations: when a key is waiting, read the
// operator's line (up to and including its newline) into `scratch_line`.
// Returns true when a key was waiting and its line has been consumed.
bool key_stop();

// ---------------------------------------------------------------------------
// Data buffers and patterns.
// ---------------------------------------------------------------------------

inline constexpr int BUFFER_SIZE = 19008;

extern std::uint8_t* read_buffer;
extern std::uint8_t* write_buffer;
extern std::uint8_t* current_buffer;
extern std::int16_t read_count;
extern std::int16_t write_count;

// Obtains both buffers once, at start; the program cannot run without them.
void obtain_buffers();
// A byte count cut to what a buffer holds: requests larger than a buffer
// stop at its end, and a negative count moves nothing.
int buffer_span(int count);
// "Read Buffer" or "Write Buffer".
const char* buffer_name(const std::uint8_t* buffer);
// The 16-bit number that names a buffer in the compare report.
unsigned buffer_address(const std::uint8_t* buffer);

void fill_pattern(std::uint8_t* buffer);
void fill_words(std::uint16_t word, std::uint8_t* buffer);
void random_fill(std::uint16_t& seed, std::uint8_t* buffer, int count);
void dump_buffer(int count, const std::uint8_t* buffer);
int compare_bytes(const std::uint8_t* a, const std::uint8_t* b, int n);
void compare_buffers(const std::uint8_t* a, int count_a, const std::uint8_t* b, int count_b, int level);

// ---------------------------------------------------------------------------
// Settings report and help.
// ---------------------------------------------------------------------------

void print_settings_report();

extern char help_heading[LINE_SIZE];
void show_help_file(const char* name);
void show_keyword_help(const char* topic);
void wait_for_enter(std::int16_t& counter);
