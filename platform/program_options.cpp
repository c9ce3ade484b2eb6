// SPDX-License-Identifier: MIT
// The options every program takes before its own (DOS) arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cv4900_version.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr char MACHINE_OPTION[] = "--machine";

bool is_option_word(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

bool is_known_option(const char* arg) {
    return std::strcmp(arg, "--") == 0 || std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0 ||
           std::strcmp(arg, MACHINE_OPTION) == 0 || std::strncmp(arg, "--machine=", 10) == 0;
}

void print_usage_line(std::FILE* stream, const ProgramUsage& usage) {
    std::fprintf(stream, "usage: %s [--machine DIR] [--help] [--version]%s%s\n", usage.name,
                 *usage.arguments != '\0' ? " " : "", usage.arguments);
}

[[noreturn]] void refuse(const ProgramUsage& usage, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", usage.name, problem.c_str());
    print_usage_line(stderr, usage);
    std::exit(2);
}

// Ends the program once what was printed on standard output is out, or
// with status 1 and the reason when it could not be written (a full disk).
[[noreturn]] void exit_after_printing(const ProgramUsage& usage) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) std::exit(0);
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", usage.name, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void show_help(const ProgramUsage& usage) {
    print_usage_line(stdout, usage);
    std::printf(
        "%s\n\n"
        "  --machine DIR  the simulated machine to use (default: CV4900_MACHINE,\n"
        "                 then the default machine)\n"
        "  --help         show this help and exit\n"
        "  --version      show the version and exit\n",
        usage.purpose);
    exit_after_printing(usage);
}

[[noreturn]] void show_version(const ProgramUsage& usage) {
    std::printf("%s %s\n", usage.name, CV4900_VERSION);
    exit_after_printing(usage);
}

// The machine directory is handed on as CV4900_MACHINE, which names it for
// the simulated backend; the program has started no thread yet.
void use_machine(const ProgramUsage& usage, const char* dir) {
    if (dir == nullptr || *dir == '\0' || is_option_word(dir))
        refuse(usage, std::string(MACHINE_OPTION) + " needs a directory");
    if (setenv("CV4900_MACHINE", dir, 1) != 0) refuse(usage, "cannot set CV4900_MACHINE");
}

}  // namespace

void read_program_options(int& argc, char**& argv, const ProgramUsage& usage) {
    int first = 1;
    while (first < argc && is_option_word(argv[first])) {
        const char* option = argv[first++];
        if (std::strcmp(option, "--") == 0) break;
        if (std::strcmp(option, "--help") == 0) show_help(usage);
        if (std::strcmp(option, "--version") == 0) show_version(usage);
        if (std::strcmp(option, MACHINE_OPTION) == 0) {
            use_machine(usage, first < argc ? argv[first++] : nullptr);
        } else if (std::strncmp(option, "--machine=", 10) == 0) {
            use_machine(usage, option + 10);
        } else {
            refuse(usage, std::string("unknown option ") + option);
        }
    }
    // An option among the program's own arguments would be taken for one of
    // them (a command file named "--machine", a number velta skips).
    const bool ended_by_marker = first > 1 && std::strcmp(argv[first - 1], "--") == 0;
    for (int i = first; i < argc && !ended_by_marker; ++i) {
        if (!is_option_word(argv[i])) continue;
        if (is_known_option(argv[i]))
            refuse(usage, std::string(argv[i]) + " must come before the program's own arguments");
        refuse(usage, std::string("unknown option ") + argv[i]);
    }
    argv[first - 1] = argv[0];
    argv += first - 1;
    argc -= first - 1;
}

}  // namespace platform
