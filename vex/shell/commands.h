// SPDX-License-Identifier: MIT
// The shell's own commands, one function per keyword group, called by
// `dispatch` with what the command acts on.
#pragma once

#include <cstdint>

#include "vex/shell/settings.h"

// What a command acts on: its argument, its keyword as typed, and the extra
// word of its keyword's row (the opcode of a controller command, the level
// of a logging command).
struct CommandCall : CommandArgument {
    const char* keyword = "";
    std::uint16_t extra = NO_EXTRA;
};

// Command sources (exec, rep, quit) and the log.
void exec_command(const CommandCall& call);
void repeat_command(const CommandCall& call);
[[noreturn]] void quit_command();
void logging_command(const CommandCall& call);

// Show-or-set commands, switches, register commands and the rest of the
// settings commands; `id` is the keyword's command id.
void settings_command(CommandId id, const CommandCall& call);
void status_register_command();
void output_byte_command(const CommandCall& call);
void input_byte_command();

// Buffer commands.
void pattern_command(const CommandCall& call);
void dump_command(const CommandCall& call);
void dump_read_command();
void dump_write_command();
void switch_buffer_command();
void compare_command();
void copy_command();
void offset_command(const CommandCall& call);
void data_command(const CommandCall& call);

// Help commands.
void help_command(const CommandCall& call);
void commands_command();
