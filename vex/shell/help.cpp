// SPDX-License-Identifier: MIT
// The help viewers: the general help and command list files, paged, and
// the help on one keyword from the keyword help file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

char help_heading[LINE_SIZE] = "***** Help *****";

namespace {

constexpr std::int16_t PAGE_LINES = 17;

// The help files ship beside the program in the build, and in the installed
// share directory (CV4900_INSTALLED_HELP_DIR, relative to the program's bin
// directory) once installed; one in the current directory takes precedence,
// so an engineer can keep notes of his own. /proc/self/exe is the program's
// real location, so a moved installation or a symbolic link to the program
// still finds them.
std::FILE* open_help_file(const char* name) {
    if (std::FILE* here = std::fopen(name, "r")) return here;
    std::error_code error;
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error) return nullptr;
    for (const std::filesystem::path& dir : {bin, bin / CV4900_INSTALLED_HELP_DIR}) {
        if (std::FILE* file = std::fopen((dir / name).c_str(), "r")) return file;
    }
    return nullptr;
}

void set_heading(const char* line) { std::snprintf(help_heading, sizeof help_heading, "%s", line + 1); }

void print_heading() { print_console("\n%s\n\n", help_heading); }

// A page break fills out the rest of the page before the prompt.
void finish_page(std::int16_t& counter) {
    for (int i = 0; i <= counter; ++i) print_console("\n");
    wait_for_enter(counter);
}

}  // namespace

void wait_for_enter(std::int16_t& counter) {
    print_console("\nPress ENTER to Continue.  Press ENTER twice to Return.\n");
    // Once standard input has ended no Enter can come: the program ends as
    // it does at the end of its input.
    if (!platform::read_line(scratch_line, sizeof scratch_line)) platform::exit_program(0);
    counter = PAGE_LINES;
}

void show_help_file(const char* name) {
    std::FILE* file = open_help_file(name);
    if (file == nullptr) {
        print_console("Help File Cannot Be Accessed: %s\n\n", name);
        return;
    }
    std::int16_t counter = PAGE_LINES;
    int headings_shown = 0;
    char line[LINE_SIZE];
    while (read_text_line(file, line, sizeof line)) {
        if (line[0] == ';') {
            set_heading(line);
            print_heading();
            ++headings_shown;
        } else if (line[0] == '/') {
            finish_page(counter);
        } else {
            if (headings_shown == 0) print_heading();
            ++headings_shown;
            print_console("%s", line);
            if (counter-- == 0) {
                wait_for_enter(counter);
                print_heading();
            }
        }
        if (key_stop()) break;
    }
    std::fclose(file);
}

void show_keyword_help(const char* topic) {
    // The file may hold topics that are no keywords, so the search goes on.
    if (find_keyword(topic) == 0) print_console("%s is Not a Supported Command\n\n", topic);
    std::FILE* file = open_help_file("vexhlp.cmd");
    if (file == nullptr) {
        print_console("Help Command File Cannot Be Accessed: vexhlp.cmd\n");
        return;
    }
    char line[LINE_SIZE];
    bool found = false;
    while (!found && read_text_line(file, line, sizeof line)) {
        if (line[0] == ';') {
            set_heading(line);
        } else if (line[0] == '%') {
            line[std::strcspn(line, "\n")] = '\0';
            found = std::strcmp(line + 1, topic) == 0;
        }
    }

    // The text runs on through the following topics until the end of the
    // file or until the operator stops it.
    std::int16_t counter = PAGE_LINES;
    int headings_shown = 0;
    while (found && read_text_line(file, line, sizeof line)) {
        if (line[0] == ';') {
            set_heading(line);
            continue;
        }
        if (line[0] == '%') continue;
        if (headings_shown == 0) print_heading();
        ++headings_shown;
        if (line[0] == '/') {
            finish_page(counter);
            headings_shown = 0;
        } else {
            print_console("%s", line);
        }
        if (counter-- < 0) {
            wait_for_enter(counter);
            headings_shown = 0;
        }
        if (key_stop()) break;
    }
    if (!found) print_console("\n\nKeyword Not in Help File\n");
    std::fclose(file);
}

void help_command(const CommandCall& call) {
    if (call.string_given) {
        show_keyword_help(call.string);
    } else {
        show_help_file("vexhlp.txt");
    }
}

void commands_command() { show_help_file("vexhlp.cgl"); }
