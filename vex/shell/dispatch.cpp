// SPDX-License-Identifier: MIT
// The dispatcher: one command of a line, by the row of the command table
// its keyword finds; and the controller commands sent through the engine.
#include "vex/controller/controller.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

void dispatch(const char* keyword, const CommandArgument& argument) {
    const Command& command = *keyword_table[find_keyword(keyword)].command;
    command.handler(CommandCall{argument, keyword, &command});
}

namespace {

// The opcode comes from the command's row; `name` is what the engine prints.
void send(const CommandCall& call, const char* name) {
    settings.opcode = static_cast<std::int16_t>(call.command->extra);
    run_command(name);
}

}  // namespace

void engine_command(const CommandCall& call) { send(call, call.keyword); }

void recalibrate_command(const CommandCall& call) {
    settings.sector = 1;
    settings.cylinder = 0;
    settings.head = 0;
    send(call, call.keyword);
}

void seek_command(const CommandCall& call) {
    if (call.value_given) settings.cylinder = static_cast<std::int16_t>(call.number);
    send(call, call.keyword);
}

void format_track_command(const CommandCall& call) {
    settings.format_flag = 0;
    send(call, "format.track");
}

void format_bad_track_command(const CommandCall& call) {
    settings.format_flag = BAD_BLOCK_FLAG;
    send(call, "format.track");
    settings.format_flag = 0;
}
