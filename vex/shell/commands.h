// SPDX-License-Identifier: MIT
// The commands of the language: how the command table describes each one
// (command_table.cpp), and the shell's own commands, called by `dispatch`
// with what the command acts on.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "vex/shell/settings.h"

// What a command acts on: its argument, its keyword as typed and its row of
// the command table.
struct CommandCall : CommandArgument {
    const char* keyword = "";
    const Command* command = nullptr;
};

using CommandHandler = void (*)(const CommandCall& call);

// The setting a show-or-set command or a switch acts on.
using SettingField = std::variant<std::int16_t Settings::*, std::uint16_t Settings::*, std::int32_t Settings::*>;
// The reading of the argument a show-or-set command takes its setting from:
// the 16-bit value, or the 32-bit number (its low 16 bits for a 16-bit
// setting).
enum class Reading { Value, Number };
// Where a text of a command is printed.
enum class Channel { Console, ConsoleAndLog };

inline bool any_value(std::int32_t) { return true; }

// The extra word of the commands that carry neither an opcode nor a level.
inline constexpr std::uint16_t NO_EXTRA = 0xFFFF;

// One command: its keywords, what it does, and the setting it acts on with
// the rules of a show-or-set command or a switch.
struct Command {
    std::array<const char*, 3> keywords = {};  // unused places are null
    CommandHandler handler = nullptr;
    // The opcode of a controller command, the report level of a logging
    // command.
    std::uint16_t extra = NO_EXTRA;

    SettingField field = {};
    // Show-or-set: the argument the setting takes, the values it accepts,
    // the text a refused value prints (none: refused silently) and where,
    // and the format the setting is shown with.
    Reading reading = Reading::Value;
    bool (*accepts)(std::int32_t) = any_value;
    const char* refusal = nullptr;
    Channel refusal_channel = Channel::Console;
    const char* format = nullptr;
    // Switch: the value it sets, and the text it prints first (console and
    // log; none: nothing).
    std::int16_t switch_value = 0;
    const char* switch_message = nullptr;
};

// The generic commands of the table: a setting shown or set, a switch, a
// controller command sent through the engine with the opcode of its row.
void show_or_set(const CommandCall& call);
void set_switch(const CommandCall& call);
void engine_command(const CommandCall& call);

// Command sources (exec, rep, quit) and the log.
void exec_command(const CommandCall& call);
void repeat_command(const CommandCall& call);
[[noreturn]] void quit_command();
void logging_command(const CommandCall& call);

// Settings commands with rules of their own.
void blocks_command(const CommandCall& call);
void convert_command(const CommandCall& call);
void chip_command(const CommandCall& call);
void retry_timer_command(const CommandCall& call);
void title_command(const CommandCall& call);
void bad_tracks_command(const CommandCall& call);

// Controller commands that prepare the settings first.
void recalibrate_command(const CommandCall& call);
void seek_command(const CommandCall& call);
void format_track_command(const CommandCall& call);
void format_bad_track_command(const CommandCall& call);

// Registers read or written directly.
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
