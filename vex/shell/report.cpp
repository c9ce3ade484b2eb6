// SPDX-License-Identifier: MIT
// The settings report of the `list` command: a head for console and log,
// then the console body and, while a log is open, the log's own body.
#include "vex/procedures/counters.h"
#include "vex/shell/settings.h"

namespace {

// The texts end in a comma and a blank because print_settings_report continues the line with the
// state of the log file. logoff closes the log without changing the mode, so the last level chosen
// can be shown beside "Log File Not Open".
const char* logging_state() {
    switch (settings.logging_mode) {
        case log_level::NORMAL: return "Logging Normal, ";
        case log_level::ERRORS: return "Log Errors, ";
        case log_level::ALL: return "Log All, ";
        // The cases match whole values, although print_if_logall tests ALL as a bit: a mode
        // combining two levels would end up here.
        default: return "Unknown Logging State, ";
    }
}

// A block count of 0 stands for 256 sectors in the controller's count
// register.
int shown_blocks() { return settings.block_count == 0 ? 256 : settings.block_count; }

void print_console_body() {
    const Settings& s = settings;
    print_console("\nDrive:%2d\n", s.drive);
    print_console("Blocks:%3d ", shown_blocks());
    print_console("   Sector Size:%3d\n", s.sector_size);
    print_console("Last Access was at C: %3d S: %2d H: %d\n", s.cylinder, s.sector, s.head);
    print_console("Step Rate Option: %2d  ", s.step_rate);
    print_console("Interleave: %2d\n", s.interleave);
    print_console("Current Data Buffer Offset is %3d\n", s.buffer_offset);
    print_console(s.retries_disabled ? "Retries Disabled\n" : "Retries Enabled\n");
    print_console("Drive Characteristics\n");
    print_console("   Cylinders: %5d\n", s.cylinders);
    print_console("   Heads: %2d\n", s.heads);
    print_console("   Sectors/Track: %2d\n", s.sectors_per_track);
    print_console("   Start write precompensation at cyl: %5d\n", s.precomp_cylinder);
    // Eight heads still print the number, nine print N/A. print_log_body makes the same test, so a
    // new limit has to go into both.
    if (s.heads <= 8) {
        print_console("   Reduced Write Current: %5d\n", s.precomp_cylinder);
    } else {
        print_console("   Reduced Write Current:  N/A\n");
    }
    print_console("Current Data Pattern is %d\n", s.pattern);
    print_console("Logging C/H/S at first of sector is  ");
    print_console(s.id_logging ? "ON\n" : "OFF\n");
}

// Needs no test for an open log, since print_log returns at once when there is none. The wording,
// spacing and order differ from the console body, so a setting added to one must be added to the
// other by hand.
void print_log_body() {
    const Settings& s = settings;
    print_log("Drive: %2d\n", s.drive);
    print_log("Blocks: %3d ", shown_blocks());
    print_log(" Sector Size: %3d\n", s.sector_size);
    print_log("Last Access was at C: %3d S: %2d H: %d\n", s.cylinder, s.sector, s.head);
    print_log("Step Rate Option: %2d ", s.step_rate);
    print_log("Interleave: %2d\n", s.interleave);
    print_log(s.retries_disabled ? "Retries Disabled\n" : "Retries Enabled\n");
    print_log("Current Data Buffer Offset is %3d\n", s.buffer_offset);
    print_log("Drive Characteristics\n");
    print_log(" Cylinders: %5d\n", s.cylinders);
    print_log(" Heads: %2d\n", s.heads);
    print_log(" Sectors/Track: %2d\n", s.sectors_per_track);
    print_log(" Start write precompensation at cyl: %5d\n", s.precomp_cylinder);
    if (s.heads <= 8) {
        print_log(" Reduced Write Current: %5d\n", s.precomp_cylinder);
    } else {
        print_log(" Reduced Write Current: N/A\n");
    }
    // The log body ends here; the state of C/H/S logging is shown on the console alone.
    print_log("Current Data Pattern is %d\n", s.pattern);
}

}  // namespace

void print_settings_report() {
    print_text("\nCURRENT SETTINGS\n\n");
    // The casts make the arguments fit %ld whatever the width of the counters. Each number is
    // left-justified in two columns, so 5 prints as "5 ".
    print_both("%-2ld Errors and %-2ld Retries\n", static_cast<long>(run_counters.error_count),
               static_cast<long>(run_counters.retry_count));
    print_text(logging_state());
    // close_log leaves log_name as it was, so the name may be printed only while log_open is set.
    if (settings.log_open) {
        print_text("Log File Name is ");
        // print_text passes the name through "%s", so a percent sign in a file name is printed as
        // it stands.
        print_text(settings.log_name);
    } else {
        print_text("Log File Not Open");
    }
    // The leading newline of the console body ends the line that holds the logging state.
    print_console_body();
    print_log_body();
}
