// SPDX-License-Identifier: MIT
// Command sources: command files and the console, the line loop that runs
// them, and the commands that act on sources (exec, rep, quit).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

std::int16_t line_number = 0;

namespace {

char last_line[LINE_SIZE] = {};
// The repeat marker of the line being executed; each source's lines have
// their own, so a nested source leaves its caller's marker alone.
bool* current_repeat_marker = nullptr;
int exec_depth = 0;

// Command files written on DOS end their lines with CR LF; a DOS text
// stream hands the program LF alone, and so does this reader.
void drop_carriage_return(char* line) {
    const std::size_t length = std::strlen(line);
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
        line[length - 2] = '\n';
        line[length - 1] = '\0';
    }
}

ssize_t read_console_byte(void* /*cookie*/, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    const int byte = platform::read_char();
    if (byte == EOF) return 0;
    buffer[0] = static_cast<char>(byte);
    return 1;
}

}  // namespace

std::FILE* open_console_stream() {
    std::FILE* stream = fopencookie(nullptr, "r", cookie_io_functions_t{read_console_byte, nullptr, nullptr, nullptr});
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool read_text_line(std::FILE* stream, char* line, int size) {
    // A file may never end (exec:/dev/zero, a help file on a pipe): a stop
    // asked for by a signal is honoured at every line.
    platform::check_for_stop();
    if (std::fgets(line, size, stream) == nullptr) return false;
    drop_carriage_return(line);
    return true;
}

bool read_source_line(const CommandSource& source, char* line, int size) {
    if (source.kind == SourceKind::Console) {
        platform::check_for_stop();
        return platform::read_line(line, static_cast<std::size_t>(size));
    }
    return read_text_line(source.stream, line, size);
}

std::FILE* open_command_file(const char* name) {
    std::FILE* stream = std::fopen(name, "r");
    if (stream == nullptr) return nullptr;
    // fopen opens a directory for reading on Linux; reading it then fails
    // at once, which would run it as an empty file without a word.
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
namespace {

// The line's repeat marker is the current one while the line runs, and
// the caller's again however the line ends.
class LineMarker {
public:
    LineMarker() : outer_(current_repeat_marker) { current_repeat_marker = &marker_; }
    ~LineMarker() { current_repeat_marker = outer_; }
    LineMarker(const LineMarker&) = delete;
    LineMarker& operator=(const LineMarker&) = delete;
    bool repeated() const { return marker_; }

private:
    bool marker_ = false;
    bool* outer_;
};

// A file run by exec: closed, and the nesting one level less, however its
// source ends.
class NestedFile {
public:
    explicit NestedFile(std::FILE* stream) : stream_(stream) { ++exec_depth; }
    ~NestedFile() {
        --exec_depth;
        std::fclose(stream_);
    }
    NestedFile(const NestedFile&) = delete;
    NestedFile& operator=(const NestedFile&) = delete;
    std::FILE* stream() const { return stream_; }

private:
    std::FILE* stream_;
};

}  // namespace

void run_command_source(const CommandSource& source) {
    line_number = 0;
    print_console("* ");
    char line[LINE_SIZE];
    while (read_source_line(source, line, LINE_SIZE)) {
        bool repeated = false;
        {
            const LineMarker marker;
            execute_line(line);
            repeated = marker.repeated();
        }
        print_console("\n* ");
        if (!repeated) std::memcpy(last_line, line, sizeof last_line);
    }
}

void run_command_source(std::FILE* stream) { run_command_source(CommandSource{SourceKind::File, stream}); }

void exec_command(const CommandCall& call) {
    std::FILE* stream = exec_depth < MAX_EXEC_NESTING ? open_command_file(call.string) : nullptr;
    if (stream == nullptr) {
        print_console("Invalid File Name\n");
        return;
    }
    const NestedFile file(stream);
    run_command_source(file.stream());
}

void repeat_command(const CommandCall& call) {
    // A negative count wraps to nearly 2^32 runs: the operator stops it
    // with a key.
    std::uint32_t repeat_count = 1;
    if (call.value_given && call.value != 0) {
        repeat_count = static_cast<std::uint32_t>(static_cast<std::int32_t>(call.value));
    }
    if (current_repeat_marker != nullptr) *current_repeat_marker = true;

    char saved[LINE_SIZE];
    std::memcpy(saved, last_line, sizeof saved);
    while (repeat_count != 0) {
        char run[LINE_SIZE];
        std::memcpy(run, saved, sizeof run);
        execute_line(run);
        if (key_stop()) break;
        --repeat_count;
    }
}

void quit_command() { platform::exit_program(0); }
