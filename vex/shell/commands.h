// SPDX-License-Identifier: MIT
// The shell's own commands, one function per keyword group, called by
// `dispatch` with the argument state of the command being run.
#pragma once

#include <cstdint>

#include "vex/shell/settings.h"

// Command sources (exec, rep, quit) and the log.
void exec_command();
void repeat_command();
[[noreturn]] void quit_command();
void logging_command(const char* keyword, std::int16_t extra);

// Show-or-set commands, switches, register commands and the rest of the
// settings commands; `id` is the keyword's command id.
void settings_command(CommandId id);
void status_register_command();
void output_byte_command();
void input_byte_command();

// Buffer commands.
void pattern_command();
void dump_command();
void dump_read_command();
void dump_write_command();
void switch_buffer_command();
void compare_command();
void copy_command();
void offset_command();
void data_command();

// Help commands.
void help_command();
void commands_command();
