// SPDX-License-Identifier: MIT
// The current settings and the commands that show or change them.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "vex/controller/controller.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

Settings settings;
ControllerSettings& controller_part::settings = ::settings;
ProcedureSettings& procedures_part::settings = ::settings;

// Without an argument the setting is shown, console only; with one it is
// set, if the command accepts the value.
void show_or_set(const CommandCall& call) {
    const Command& command = *call.command;
    std::visit(
        [&](auto member) {
            auto& field = settings.*member;
            using Field = std::remove_reference_t<decltype(field)>;
            if (!call.value_given) {
                if constexpr (std::is_same_v<Field, std::int32_t>) {
                    print_console(command.format, static_cast<long>(field));
                } else {
                    print_console(command.format, field);
                }
                return;
            }
            const std::int32_t argument = command.reading == Reading::Value ? call.value : call.number;
            if (command.accepts(argument)) {
                field = static_cast<Field>(argument);
            } else if (command.refusal != nullptr && command.refusal_channel == Channel::Console) {
                print_console("%s", command.refusal);
            } else if (command.refusal != nullptr) {
                print_text(command.refusal);
            }
        },
        command.field);
}

void set_switch(const CommandCall& call) {
    const Command& command = *call.command;
    if (command.switch_message != nullptr) print_text(command.switch_message);
    std::visit([&](auto member) { settings.*member = command.switch_value; }, command.field);
}

// Accepted or not, a block count given resets both buffers' byte counts.
void blocks_command(const CommandCall& call) {
    show_or_set(call);
    if (!call.value_given) return;
    read_count = settings.sector_size;
    write_count = settings.sector_size;
}

void convert_command(const CommandCall& call) {
    const auto n = static_cast<unsigned long>(static_cast<std::uint32_t>(call.number));
    print_console("decimal:%-5lu is hex:%-4lx\n", n, n);
}

void chip_command(const CommandCall& call) {
    if (!call.value_given) {
        const bool newer = settings.chip == controller_chip::CV8450;
        print_text(newer ? "Testing CV8450 Component\n" : "Testing CV8430 Component\n");
    } else if (call.value == 8430) {
        settings.chip = controller_chip::CV8430;
    } else if (call.value == 8450) {
        settings.chip = controller_chip::CV8450;
    } else {
        print_text("Illegal CHIP\n");
    }
}

void retry_timer_command(const CommandCall& call) {
    if (call.value_given) {
        settings.retry_timer = call.value;
    } else {
        calibrate_retry_timer();
    }
    print_console("Retry Timer Set to: %3d\n", settings.retry_timer);
}

void title_command(const CommandCall& call) {
    if (call.string_given) {
        // A line's text at most, and no further than the string's end.
        const std::size_t length = strnlen(call.string, sizeof settings.title - 1);
        std::memcpy(settings.title, call.string, length);
        settings.title[length] = '\0';
    } else {
        print_text(settings.title);
    }
}

void bad_tracks_command(const CommandCall& call) {
    if (call.string_given) {
        std::FILE* stream = std::fopen(call.string, "r");
        if (stream == nullptr) {
            print_console("Bad Track File Open Error - %s\n", call.string);
            return;
        }
        read_bad_tracks(stream);
        std::fclose(stream);
        return;
    }
    print_console("Enter Bad Tracks in the following manner\n");
    print_console(" cylinder separated from head by a comma\n");
    print_console(" ie:\t100,1  ( numbers in decimal )\n");
    std::FILE* keyboard = open_console_stream();
    if (keyboard == nullptr) return;
    read_bad_tracks(keyboard);
    std::fclose(keyboard);
}

// The command's extra word is its level (1 lognorm, 2 logall, 4 logerr), or
// NO_EXTRA for logoff. A log that cannot be opened is reported on the
// console; the run goes on without one.
void logging_command(const CommandCall& call) {
    const std::uint16_t level = call.command->extra;
    if (level == NO_EXTRA) {
        close_log();
        return;
    }
    settings.logging_mode = static_cast<std::int16_t>(level);
    if (call.string_given) open_log(call.string);
}
