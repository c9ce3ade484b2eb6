// SPDX-License-Identifier: MIT
// The current settings and the commands that show or change them.
#include <cstdio>
#include <cstring>

#include "vex/controller/controller.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

Settings settings;
ControllerSettings& controller_part::settings = ::settings;
ProcedureSettings& procedures_part::settings = ::settings;

namespace {

std::int16_t low_word(std::int32_t n) { return static_cast<std::int16_t>(n); }

bool is_sector_size(std::int16_t size) { return size == 128 || size == 256 || size == 512 || size == 1024; }

void blocks_command(const CommandCall& call) {
    if (!call.value_given) {
        print_console("Blocks: %2d\n", settings.block_count);
        return;
    }
    if (call.value >= 1 && call.value <= 255) {
        settings.block_count = call.value;
    } else {
        print_text("Illegal Block Count Specified\n");
    }
    read_count = settings.sector_size;
    write_count = settings.sector_size;
}

// Show the field, or set it when the argument passes `accept`; a refused
// value prints `refusal` on the console (none: refused silently).
void show_or_set(const CommandCall& call, std::int16_t& field, std::int16_t argument, bool accept, const char* refusal,
                 const char* format) {
    if (!call.value_given) {
        print_console(format, field);
    } else if (accept) {
        field = argument;
    } else if (refusal != nullptr) {
        print_console("%s", refusal);
    }
}

void show_or_set_long(const CommandCall& call, std::int32_t& field, const char* format) {
    if (call.value_given) {
        field = call.number;
    } else {
        print_console(format, static_cast<long>(field));
    }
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
        std::memcpy(settings.title, call.string, sizeof settings.title);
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

}  // namespace

// `extra` is the keyword's level (1 lognorm, 2 logall, 4 logerr), or -1 for
// logoff. A log that cannot be opened is reported on the console; the run
// goes on without one.
void logging_command(const CommandCall& call) {
    const auto extra = static_cast<std::int16_t>(call.extra);
    if (extra == -1) {
        close_log();
        return;
    }
    settings.logging_mode = extra;
    if (call.string_given) open_log(call.string);
}

void settings_command(CommandId id, const CommandCall& call) {
    Settings& s = settings;
    switch (id) {
        case CommandId::BlockCount: blocks_command(call); break;
        case CommandId::Cylinders:
            show_or_set(call, s.cylinders, call.value, true, nullptr, "Cylinders/Drive: %3d\n");
            break;
        case CommandId::Drive:
            show_or_set(call, s.drive, call.value, call.value >= 0 && call.value <= 3, nullptr, "Drive: %2d\n");
            break;
        case CommandId::Heads:
            show_or_set(call, s.heads, call.value, call.value >= 1 && call.value <= 16, nullptr, "Heads/Drive: %2d\n");
            break;
        case CommandId::SectorsPerTrack:
            show_or_set(call, s.sectors_per_track, call.value, true, nullptr, "Sectors/Track: %2d\n");
            break;
        case CommandId::PrecompCylinder:
            show_or_set(call, s.precomp_cylinder, call.value, true, nullptr, "Precompensation Starts at: %3d\n");
            break;
        case CommandId::Interleave:
            show_or_set(call, s.interleave, call.value, call.value >= 0 && call.value <= 31,
                        "Illegal Interleave Factor\n", "Interleave: %2d\n");
            break;
        case CommandId::StepRate:
            show_or_set(call, s.step_rate, call.value, call.value >= 0 && call.value <= 15,
                        "Illegal Step Rate Option\n", "Step Rate Option: %2d\n");
            break;
        case CommandId::SectorSize:
            show_or_set(call, s.sector_size, call.value, is_sector_size(call.value), nullptr, "Sector Size: %3d\n");
            break;
        case CommandId::BurstLength:
            show_or_set(call, s.burst_length, call.value, call.value == 5 || call.value == 11,
                        "Illegal Burst Error Length Specified\n", "Burst Error Length is: %3d\n");
            break;
        case CommandId::TestCylinders:
            show_or_set(call, s.test_cylinders, call.value, true, nullptr, "Test Last %2d Cylinders\n");
            break;
        case CommandId::Seed:
            if (call.value_given) {
                s.seed = static_cast<std::uint16_t>(call.value);
            } else {
                print_console("Seed: %3d\n", s.seed);
            }
            break;
        case CommandId::Cylinder:
            show_or_set(call, s.cylinder, low_word(number), true, nullptr, "Cylinder: %3d\n");
            break;
        case CommandId::Head: show_or_set(call, s.head, low_word(number), true, nullptr, "Head: %2d\n"); break;
        case CommandId::Sector: show_or_set(call, s.sector, low_word(number), true, nullptr, "Sector: %2d\n"); break;
        case CommandId::GapSize:
            show_or_set(call, s.gap_size, low_word(number), true, nullptr, "Gap Size Value is %2d\n");
            break;
        case CommandId::FillValue:
            if (call.value_given) {
                s.fill_value = static_cast<std::uint16_t>(number);
            } else {
                print_console("Fill Value is %02x\n", s.fill_value);
            }
            break;
        case CommandId::Sret: show_or_set_long(call, s.sret, "SRET: %3ld\n"); break;
        case CommandId::Stime: show_or_set_long(call, s.stime, "Maximum STIME in seconds %3ld\n"); break;
        case CommandId::Delay: show_or_set_long(call, s.delay, "Delay Timer Value is: %5ld\n"); break;

        case CommandId::DisableRetries: s.retries_disabled = 1; break;
        case CommandId::EnableRetries: s.retries_disabled = 0; break;
        case CommandId::EccMode: s.ecc_mode = check_mode::ECC; break;
        case CommandId::CrcMode: s.ecc_mode = check_mode::CRC; break;
        case CommandId::StopOnError: s.stop_on_error = 1; break;
        case CommandId::GoOnError: s.stop_on_error = 0; break;
        case CommandId::BadTrackSkipOn:
            print_text("Bad Track Skipping Enabled\n");
            s.bad_track_skipping = 1;
            break;
        case CommandId::BadTrackSkipOff:
            print_text("Bad Track Skipping Disabled\n");
            s.bad_track_skipping = 0;
            break;
        case CommandId::IdLoggingOn: s.id_logging = 1; break;
        case CommandId::IdLoggingOff: s.id_logging = 0; break;

        case CommandId::Convert:
            print_console("decimal:%-5lu is hex:%-4lx\n",
                          static_cast<unsigned long>(static_cast<std::uint32_t>(number)),
                          static_cast<unsigned long>(static_cast<std::uint32_t>(number)));
            break;
        case CommandId::Chip: chip_command(call); break;
        case CommandId::RetryTimer: retry_timer_command(call); break;
        case CommandId::Title: title_command(call); break;
        case CommandId::BadTracks: bad_tracks_command(call); break;
        default: break;
    }
}
