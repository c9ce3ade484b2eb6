// SPDX-License-Identifier: MIT
// Any bytes as vex input, on a small simulated machine made once per
// process. The input is up to four sections separated by "==>": the lines
// run as a command file, then the contents of a.cmd, b.cmd and bt.txt in
// the work directory, which the lines can reach with exec and bt.
//
// Standard input is a pipe that always holds empty lines, so every key
// check finds a key and every prompt for Enter gets one: long operations
// stop at their first check and no wait blocks. Lines are left out when
// they would end the process or reach outside the work directory (see
// `line_is_safe`); everything else runs as typed. The board's work per
// input is bounded (see `BudgetedPorts`).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/budgeted_ports.h"
#include "fuzz/small_machine.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

std::unique_ptr<sim::Machine> machine;
std::string work_dir;

// The line as the line executor sees it: letters lowered, blanks and tabs
// dropped, a backspace taking back the last character kept.
std::string normalised(std::string_view piece) {
    std::string out;
    for (const char ch : piece) {
        if (ch == '\0') break;
        if (ch == ' ' || ch == '\t') continue;
        if (ch == '\b') {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return out;
}

// quit ends the process; a delay runs that many status reads after every
// command (up to 2^31: minutes of work that is no fault); a log file name
// would create files that exec could then run; a name that starts at the
// root or climbs out would reach files outside the work directory.
bool line_is_safe(std::string_view piece) {
    const std::string line = normalised(piece);
    for (const char* word : {"quit", "delay", "log", ":/", "//", ":.", "/.", ":~", "/~"})
        if (line.find(word) != std::string::npos) return false;
    return true;
}

// A file that runs itself twice (two execs on one line or two lines, or an
// exec and a rep) doubles its work at every level of nesting: 2^16 runs at
// the nesting bound, a script's own doing rather than a fault. In the work
// files at most one exec may start another source and none may repeat, so
// nesting stays a chain; the first section, run once, may start four
// chains and repeat freely.
enum class Section { First, WorkFile };

int exec_count(const std::string& line) {
    int count = 0;
    for (std::size_t at = 0; (at = line.find("exec", at)) != std::string::npos; at += 4) ++count;
    return count;
}

// The section cut into the pieces a 132-byte line buffer reads (at most 131
// characters, up to and including a newline), unsafe pieces left out.
std::string safe_lines(std::string_view text, Section section) {
    std::string out;
    int sources_left = section == Section::First ? 4 : 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && end - at < LINE_SIZE - 1) {
            if (text[end++] == '\n') break;
        }
        const std::string_view piece = text.substr(at, end - at);
        at = end;
        if (!line_is_safe(piece)) continue;
        const std::string line = normalised(piece);
        if (section == Section::WorkFile && line.find("rep") != std::string::npos) continue;
        const int execs = exec_count(line);
        if (execs > sources_left) continue;
        sources_left -= execs;
        out += piece;
    }
    return out;
}

std::unique_ptr<fuzz_support::BudgetedPorts> ports;

void keep_standard_input_full() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    const int writer = fds[1];
    std::thread([writer] {
        const std::string lines(4096, '\n');
        for (;;)
            if (write(writer, lines.data(), lines.size()) < 0) return;
    }).detach();
}

void set_up_once() {
    fuzz_support::SmallMachine small =
        fuzz_support::open_small_machine("cv4900-fuzz-vex", "fuzz_vex_lines", fuzz_support::small_drive(3, 2));
    work_dir = small.work_dir;
    machine = std::move(small.machine);
    ports = std::make_unique<fuzz_support::BudgetedPorts>(*machine);
    platform::set_port_backend(ports.get());
    // The programs' files live beside the machine, not around it, so no
    // name without ".." reaches the media image.
    const std::string files = work_dir + "/files";
    if (mkdir(files.c_str(), 0755) != 0 || chdir(files.c_str()) != 0) std::abort();
    keep_standard_input_full();
    if (std::getenv("CV4900_FUZZ_SHOW_OUTPUT") == nullptr) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    obtain_buffers();
}

// vex's state back to its start, so each input runs as a fresh program
// would (the drive keeps what earlier inputs wrote to it).
void reset_program_state() {
    if (settings.log_open && settings.log_file != nullptr) std::fclose(settings.log_file);
    settings = Settings{};
    value = 0;
    number = 0;
    value_given = false;
    string_given = false;
    string_argument[0] = '\0';
    line_number = 0;
    bad_track_list = BadTrackList{};
    run_counters = RunCounters{};
    reread_statistics = RereadStatistics{};
    suppress_error_count = false;
    expected_status = 0;
    current_buffer = write_buffer;
}

void write_work_file(const char* name, std::string_view content) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!machine) set_up_once();
    reset_program_state();
    ports->start_input();

    std::vector<std::string_view> sections;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (std::size_t at; sections.size() < 3 && (at = rest.find("==>")) != std::string_view::npos;) {
        sections.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 3);
    }
    sections.push_back(rest);
    sections.resize(4);

    const char* const files[] = {"a.cmd", "b.cmd", "bt.txt"};
    for (int i = 0; i < 3; ++i) write_work_file(files[i], safe_lines(sections[i + 1], Section::WorkFile));

    std::string lines = safe_lines(sections[0], Section::First);
    if (!lines.empty()) {
        std::FILE* source = fmemopen(lines.data(), lines.size(), "r");
        if (source == nullptr) std::abort();
        try {
            run_command_source(source);
        } catch (const fuzz_support::WorkBudgetSpent&) {}
        std::fclose(source);
    }
    std::fflush(stdout);
    return 0;
}
