// SPDX-License-Identifier: MIT
// The three whole-drive passes: format, verify and surface test, cylinder
// by cylinder and head by head.

#include <algorithm>

#include "velta/controller_ports.h"
#include "velta/surface_patterns.h"
#include "velta/velta.h"

namespace velta {

namespace {

// Heads 0 to 7 are formatted in one sweep over the cylinders, heads 8 and up
// in a second: head 8 needs head-select bit 3, set up by a recalibration.
inline constexpr int FIRST_SWEEP_LAST_HEAD = 7;

void show_progress_labels(const char* label) {
    print_at(20, 22, "%s", label);
    print_at(20, 50, "head:");
}

void show_cylinder() { print_at(20, 43, "%4d", transfer.current_cylinder); }

void set_head(int head) {
    transfer.current_head = static_cast<std::int16_t>(head);
    print_at(20, 56, "%2d", transfer.current_head);
}

void recalibrate_now() {
    load_task_file();
    recalibrate(0);
    wait_not_busy();
}

}  // namespace

// The caller sets the cylinder and the sector count beforehand. The board asks for the head's
// table after the command; if it refuses, nothing is sent and the status check shows the error.
void format_cylinder(int first_head, int last_head) {
    show_cylinder();
    for (int head = first_head; head <= last_head; ++head) {
        set_head(head);
        load_task_file();
        format_track();
        if (wait_drq()) send_sector(buffers.format_tables[head]);
        wait_not_busy();
        if (status_shows_error()) show_error_line();
    }
}

void format_pass() {
    clear_lower_window();
    print_at(13, 30, " FORMATTING DISK ");
    show_progress_labels("Formatting cylinder: ");
    init_controller();
    show_progress_labels("Formatting cylinder: ");
    // Formatting covers the spare slot too, so the count is the full number of sectors; the verify
    // and write passes set it to the data sectors.
    transfer.sector_count = drive_spec.sectors;
    const int highest_cylinder = drive_spec.cylinders;
    const int highest_head = drive_spec.heads;
    for (int cylinder = 0; cylinder <= highest_cylinder; ++cylinder) {
        transfer.current_cylinder = static_cast<std::int16_t>(cylinder);
        // With highest head 5 this covers 0 to 5 and there is no second sweep; with 11 it covers 0
        // to 7, leaving 8 to 11.
        format_cylinder(0, std::min(highest_head, FIRST_SWEEP_LAST_HEAD));
    }
    if (highest_head > FIRST_SWEEP_LAST_HEAD) {
        // Must be set before the recalibration, because the task file takes its head bits from
        // here.
        transfer.current_head = FIRST_SWEEP_LAST_HEAD + 1;
        recalibrate_now();
        for (int cylinder = 0; cylinder <= highest_cylinder; ++cylinder) {
            transfer.current_cylinder = static_cast<std::int16_t>(cylinder);
            format_cylinder(FIRST_SWEEP_LAST_HEAD + 1, highest_head);
        }
    }
    print_at(16, 30, "Format complete.....");
    print_at(18, 30, "press any key to continue.");
    read_key();
}

// Works on the cylinder the caller has set. Once the error list is full it returns at once, so the
// rest of a pass runs through without further commands to the board.
void verify_cylinder() {
    transfer.sector_count = static_cast<std::int16_t>(data_sectors());
    if (error_list.next_error_entry >= ERROR_LIST_SIZE) return;
    show_cylinder();
    for (int head = 0; head <= drive_spec.heads; ++head) {
        set_head(head);
        // Three verifies of a clean track: a weak spot that reads once may
        // fail on the next turn.
        for (int attempt = 0; attempt < 3; ++attempt) {
            load_task_file();
            read_verify(at::RETRY_DISABLE);
            wait_not_busy();
            // A result of 1 means a newly recorded failure, which is shown and ends the attempts
            // on this head. After 0, which also covers a repaired track or a block already marked
            // bad, the remaining attempts still run.
            if (handle_error() == 1) {
                show_error_line();
                break;
            }
        }
    }
}

void verify_pass() {
    clear_lower_window();
    print_at(13, 30, " VERIFING DISK ");
    show_progress_labels("Verifying  cylinder: ");
    init_controller();
    transfer.sector_count = static_cast<std::int16_t>(data_sectors());
    // Entries start at 1, so 1 means an empty list and the number of errors is this value less
    // one.
    error_list.next_error_entry = 1;
    recalibrate_now();
    for (int cylinder = 0; cylinder <= drive_spec.cylinders; ++cylinder) {
        transfer.current_cylinder = static_cast<std::int16_t>(cylinder);
        verify_cylinder();
    }
    show_pass_result();
}

// Writes the same data buffer to every data sector of the cylinder, so the caller must fill it
// first. Failures go through the same handling as in a verify, including the repair with the spare
// sector.
void write_cylinder() {
    transfer.sector_count = static_cast<std::int16_t>(data_sectors());
    if (error_list.next_error_entry >= ERROR_LIST_SIZE) return;
    for (int head = 0; head <= drive_spec.heads; ++head) {
        set_head(head);
        load_task_file();
        write_sectors(0, 0);
        // The board takes one 512-byte block for every sector of the count,
        // asking for each with DRQ; it stops asking if a sector fails.
        for (int sector = 0; sector < transfer.sector_count && wait_drq(); ++sector) {
            send_sector(buffers.data_buffer);
        }
        wait_not_busy();
        if (handle_error() == 1) show_error_line();
    }
}

// Finishes all phases on one cylinder before going to the next. Each phase fills the buffer,
// writes it as many times as the phase asks, then verifies.
void surface_test() {
    error_list.next_error_entry = 1;
    clear_lower_window();
    print_at(13, 30, " SURFACE TEST ");
    show_progress_labels("Testing    cylinder: ");
    init_controller();
    const SurfacePhaseSet& phases = surface_phase_set(drive_spec.sectors);
    for (int cylinder = 0; cylinder <= drive_spec.cylinders; ++cylinder) {
        transfer.current_cylinder = static_cast<std::int16_t>(cylinder);
        show_cylinder();
        for (const SurfacePhase& phase : phases.phases) {
            fill_pattern(phase, buffers.data_buffer);
            for (int write = 0; write < phase.writes; ++write) write_cylinder();
            // The verify brings no data back to compare with the pattern; a fault shows only in
            // the board's status.
            verify_cylinder();
        }
    }
    show_pass_result();
}

}  // namespace velta
