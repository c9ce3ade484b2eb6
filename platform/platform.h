// SPDX-License-Identifier: MIT
// The PC/AT platform the programs run on: I/O ports, the DOS console, the
// BIOS text screen, the keyboard and the clock. Programs reach the hardware
// only through these services; which backend answers the ports (the
// simulated CV4900-KAS machine or the real ports of a Linux x86 PC) is
// chosen once by `platform::start`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/port_backend.h"

namespace platform {

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

// The backend in use; set by `start` (or by a test with `set_port_backend`).
// A signal handler may switch it (to the backend that honours a stop), so
// it is an atomic pointer; its relaxed load costs what a plain one does.
extern std::atomic<PortBackend*> port_backend;

inline PortBackend* current_port_backend() { return port_backend.load(std::memory_order_relaxed); }
inline std::uint8_t port_in(io_port_t port) { return current_port_backend()->in(port); }
inline void port_out(io_port_t port, std::uint8_t value) { current_port_backend()->out(port, value); }
inline void port_in_words(io_port_t port, std::uint16_t* dst, std::size_t count) {
    current_port_backend()->in_words(port, dst, count);
}
// The same words into bytes, low byte first: a sector straight into a
// byte buffer, at any alignment.
inline void port_in_word_bytes(io_port_t port, std::uint8_t* dst, std::size_t count) {
    current_port_backend()->in_word_bytes(port, dst, count);
}
inline void port_out_words(io_port_t port, const std::uint16_t* src, std::size_t count) {
    current_port_backend()->out_words(port, src, count);
}
// About 16 ms of reads on an ISA bus: how late a stop or a page to draw can
// be seen during a long poll on real ports.
inline constexpr std::uint64_t POLL_PART_READS = 16384;
// The parts of a poll after its first one.
PollResult port_poll_on(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads, PollResult so_far);
// Reads `port` until a value meets `stop` or `max_reads` reads are made; the
// count and the values are those of as many port_in calls. A long poll is
// made in bounded parts, each through the backend then in use, so a stop
// asked for by a signal, or a page to draw, is seen during it as between
// single reads. Inline: nearly every poll ends within its first part, one
// backend call.
inline PollResult port_poll_until(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads) {
    if (max_reads == 0) return {};
    const PollResult first =
        current_port_backend()->poll_until(port, stop, max_reads < POLL_PART_READS ? max_reads : POLL_PART_READS);
    if (first.met || first.reads >= max_reads) return first;
    return port_poll_on(port, stop, max_reads, first);
}

// Installs a backend without opening a machine (tests); the caller keeps
// ownership. Passing nullptr detaches it.
void set_port_backend(PortBackend* backend);

// Whether the file open at `fd` is one of the files the machine is kept in
// (the simulated machine's media image, description, state, ... compared by
// device and inode, whatever name it was opened by), where a program must
// not write output of its own, such as a log; or one of the directories
// they are kept in, where a program must make no file of its own. On real
// hardware none is.
bool is_machine_file(int fd);

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// What a program's usage line and --help say of it.
struct ProgramUsage {
    const char* name;       // "velta"
    const char* arguments;  // its own arguments as the usage line shows them, "" for none
    const char* purpose;    // one line for --help
};

// Reads the options every program takes before its own arguments, each
// main once, before anything else:
//   --machine DIR (or --machine=DIR)  the simulated machine to use, as
//                                     CV4900_MACHINE names it
//   --help     prints the usage and the options on standard output, exit 0
//   --version  prints the program's name and the project's version, exit 0
//   --         ends the options; what follows is the program's own
// Any other argument that begins with "--" (an unknown option, or one of
// these after the program's own arguments) is refused: the problem and the
// usage line on standard error, exit status 2, nothing opened or run. On
// return argv[1] to argv[argc - 1] are the program's own arguments, read
// as they always were; argv[0] is still the program.
void read_program_options(int& argc, char**& argv, const ProgramUsage& usage);

// ---------------------------------------------------------------------------
// Start-up and exit
// ---------------------------------------------------------------------------

enum class Display {
    Console,  // vex, cmosedit: standard input and output as DOS text streams
    Screen,   // velta and the ESDI utilities: the 80x25 BIOS text page
};

// Opens the hardware for `program_name` (CV4900_HARDWARE selects the
// backend: unset or "sim" the simulated machine, which comes from
// CV4900_MACHINE or the user's default machine, locked for the whole run;
// "native" the real ports), and sets up the console or the screen. On
// failure prints a clear message on standard error and exits with status 1,
// having touched nothing.
//
// Console: standard output is flushed before every wait for input; on a
// terminal it is also written out at least every 30 ms, so progress marks
// show while a test runs. Screen: when standard input and output are both a
// terminal, the page is drawn full-screen and keys are read raw; otherwise
// the page is written in the headless form (see read_key).
void start(const char* program_name, Display display);

// Ends the program the way DOS does on exit: the screen renderer writes its
// last page (or restores the terminal), the machine's state is saved and
// its lock released, every C stream (log files included) is flushed and
// closed. Also reached on Ctrl-C and at the end of standard input (status
// 0), and on every other signal whose default is to end the process
// (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...: status 128 + the signal); a
// program that returns from main or calls exit takes the same path.
[[noreturn]] void exit_program(int status);

// Ends the program through exit_program when a signal has asked it to
// stop. Port accesses, key checks and input reads do this themselves; a
// loop that does none of them (reading a command file that never ends)
// calls it once per turn, so one Ctrl-C always ends the program.
void check_for_stop();

// ---------------------------------------------------------------------------
// DOS console (INT 21h), for the console programs
// ---------------------------------------------------------------------------
//
// Standard input is read through one reader, so a line, a key check and the
// error stop all see the same characters and nothing is lost or seen twice.

// Function 0Bh: true when standard input holds a character that has not
// been read yet, in the reader's buffer or still in the kernel. False once
// standard input has ended, without asking the kernel or reading a clock.
// The kernel is asked at most once every 2 ms of the kernel's coarse clock
// (once a tick where its ticks are longer, 10 ms at the most); a call
// sooner sees only what the reader holds.
bool key_waiting();

// The C library's text-line read (fgets) on standard input: at most
// `size` - 1 characters, stopping after a newline, which is kept (a CR LF
// pair comes out as the newline alone, as from a DOS text stream). Returns
// false at the end of input with nothing read.
bool read_line(char* buffer, std::size_t size);

// Function 0Ah: reads one line (at most `max_chars` characters kept, the
// rest of the line dropped) into `buffer`, which holds `max_chars` + 1
// bytes, without its line end (CR, LF or CR LF). Ctrl-C ends the program;
// so does the end of input (exit status 0) instead of waiting for ever.
void buffered_line_input(char* buffer, std::size_t max_chars);

// Reads one character from standard input (the C library's getchar); EOF at
// the end of input. Used by programs that scan numbers (cmosedit).
int read_char();

// Puts back one character read with read_char (ungetc).
void unread_char(int ch);

// ---------------------------------------------------------------------------
// BIOS video (INT 10h), text page 0, 80 x 25
// ---------------------------------------------------------------------------

inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_COLUMNS = 80;

// Function 02h.
void set_cursor(int row, int column);
// Function 06h: scrolls the window up by `lines` (0 blanks it), the lines
// that come in filled with blanks of `attribute`.
void scroll_window_up(int lines, int top_row, int left_column, int bottom_row, int right_column,
                      std::uint8_t attribute);
// Function 07h: scrolls the window down by `lines` (0 blanks it).
void scroll_window_down(int lines, int top_row, int left_column, int bottom_row, int right_column,
                        std::uint8_t attribute);
// Function 09h: writes `count` copies of the character with the attribute
// at the cursor; the cursor does not move.
void write_char_attr(std::uint8_t character, std::uint8_t attribute, int count);

// Teletype output at the cursor (what DOS does with printed text on the
// screen): CR to column 0, LF one row down (the column stays), backspace,
// bell, TAB to the next multiple of 8, wrap at column 80, scroll at row 25;
// every other byte, control characters included, is drawn as its glyph.
void put_screen_char(char character);
// printf to the screen at the cursor, through a C text stream: each "\n"
// is written as CR LF.
int screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for text already formatted: what screen_printf("%s", text) does.
void screen_write(const char* text, std::size_t length);

// DOS function 02h and 09h for the screen programs: teletype output of the
// bytes as they are (a "\n" is a line feed only).
//
// On the console display (Display::Console) put_screen_char, screen_printf,
// put_char and print_dollar_string write to standard output instead.
void put_char(char character);
void print_dollar_string(const char* text);  // up to, not including, "$"

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------

// DOS function 08h: one key, no echo. An extended key gives 0 now and its
// scan code on the next call (Up 0x48, Down 0x50, Left 0x4B, Right 0x4D,
// Insert 0x52, Delete 0x53; also Home 0x47, End 0x4F, PgUp 0x49, PgDn
// 0x51, F1 to F10 0x3B to 0x44, Shift-Tab 0x0F). The terminal's escape
// sequences for these keys are decoded from a terminal and from a pipe
// alike; a sequence no PC key matches is dropped. On a terminal, ESC
// followed at once by a printable byte, CR or DEL is an Alt chord, the
// extended key the PC gives it (Alt+Q 0x10, Alt+1 0x78, Alt+Enter 0x1C; see
// key_decoder.h), and an ESC followed by another ESC, another control byte
// (LF among them), the end of input or 50 ms of silence is the Escape key,
// 0x1B. From a pipe or a file ESC is always the Escape key, the byte after
// it a key of its own, unless the two begin a key sequence (ESC [, ESC O).
// LF counts as CR. Ctrl-C and the end of input end the program
// (exit_program(0)).
//
// On the screen programs the page is shown before the wait: a terminal is
// brought up to date; the headless form writes the whole page as 25 lines
// of UTF-8 (trailing blanks removed) and a line holding only a form feed,
// once per key (not again for the scan code of an extended key), and once
// more when the program ends. A bell rings as a BEL written at once. While
// a terminal is too small to show the page, keys other than Ctrl-C are read
// and dropped, each with a bell; only a key typed once the page is drawn
// again is returned.
int read_key();

// ---------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------

struct TimeOfDay {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

// DOS function 2Ch: the host's local time of day.
TimeOfDay time_of_day();

}  // namespace platform
