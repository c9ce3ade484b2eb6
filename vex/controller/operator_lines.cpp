// SPDX-License-Identifier: MIT
// The lines the operator types outside the command language: the answers
// to "press Enter" prompts and the line that stops a long operation.
#include "platform/platform.h"
#include "vex/controller/console.h"

char scratch_line[LINE_SIZE] = {};
char string_argument[LINE_SIZE] = {};

bool key_stop() {
    if (!platform::key_waiting()) return false;
    platform::read_line(scratch_line, sizeof scratch_line);
    return true;
}
