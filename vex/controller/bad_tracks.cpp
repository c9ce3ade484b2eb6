// SPDX-License-Identifier: MIT
// The bad-track list: entered from a file or the keyboard, listed by
// btlist, and consulted by the whole-drive operations while bad-track
// skipping is on.
#include <cstdio>

#include "platform/platform.h"
#include "vex/controller/controller.h"

using controller_part::settings;

BadTrackList bad_track_list;

namespace {

// The next line of the stream into `line` (at most LINE_SIZE - 1
// characters, the newline kept). Standard input is read through the
// console reader, which must stay the only reader of the keyboard so that
// the command lines that follow the list are not lost.
bool read_list_line(std::FILE* stream, char* line) {
    if (stream == stdin) return platform::read_line(line, LINE_SIZE);
    return std::fgets(line, LINE_SIZE, stream) != nullptr;
}

// Copies the characters from `start` up to the next comma, semicolon or
// the end of the line into `string_argument` (the list reader shares the
// command language's string buffer, which afterwards holds the last token
// read) and returns the character that ended the token.
char take_token(const char*& start) {
    int length = 0;
    while (start[length] != '\0' && start[length] != '\n' && start[length] != ',' && start[length] != ';' &&
           length < LINE_SIZE - 1) {
        string_argument[length] = start[length];
        ++length;
    }
    string_argument[length] = '\0';
    const char end = start[length];
    start += length;
    if (end != '\0') ++start;
    return end;
}

// "%5d" of the token in `string_argument`: leading blanks skipped, at most
// five characters; false when no number results.
bool token_number(std::int16_t& number) {
    int n = 0;
    if (std::sscanf(string_argument, "%5d", &n) != 1) return false;
    number = static_cast<std::int16_t>(n);
    return true;
}

// One line of the list; false when the line ends the list.
bool read_list_entry(const char* line) {
    const char* rest = line;
    std::int16_t cylinder = 0;
    std::int16_t head = 0;
    if (take_token(rest) != ',' || string_argument[0] == '\0') return false;
    if (!token_number(cylinder)) return false;
    take_token(rest);
    if (string_argument[0] == '\0' || !token_number(head)) return false;
    if (cylinder < settings.cylinders && head < settings.heads) {
        const int k = bad_track_list.bad_track_count;
        bad_track_list.cylinders[k] = cylinder;
        bad_track_list.heads[k] = head;
        bad_track_list.bad_track_count += 1;
    } else {
        print_console("Cylinder or Head Out of Range - C:%d H:%d\n", cylinder, head);
    }
    return true;
}

}  // namespace

void read_bad_tracks(std::FILE* stream) {
    bad_track_list.bad_track_count = 0;
    // Every line counts toward the limit, accepted or not, so the list can
    // never hold more than MAX_BAD_TRACKS entries.
    char line[LINE_SIZE];
    for (int lines = 0; lines < MAX_BAD_TRACKS; ++lines) {
        if (!read_list_line(stream, line)) return;
        if (!read_list_entry(line)) return;
    }
}

void list_bad_tracks() {
    if (bad_track_list.bad_track_count == 0) {
        print_text("No Bad Tracks\n");
        return;
    }
    print_text("Bad Tracks\n\n");
    for (int i = 0; i < bad_track_list.bad_track_count; ++i) {
        print_console("  C:%03d  H:%d\n", bad_track_list.cylinders[i], bad_track_list.heads[i]);
        print_log(" C:%-3d  H:%d\n", bad_track_list.cylinders[i], bad_track_list.heads[i]);
    }
}

bool track_is_usable(std::int16_t cylinder, std::int16_t head) {
    if (!settings.bad_track_skipping) return true;
    for (int i = 0; i < bad_track_list.bad_track_count; ++i) {
        if (bad_track_list.cylinders[i] == cylinder && bad_track_list.heads[i] == head) return false;
    }
    return true;
}
