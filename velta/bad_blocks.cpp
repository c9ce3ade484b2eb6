// SPDX-License-Identifier: MIT
// Bad-block marking: the tracks the last verify or surface test recorded,
// then tracks the operator types in. A track is marked by formatting it with
// every slot flagged bad, so nothing on it is used again until the next
// full format.

#include "platform/platform.h"
#include "velta/number_editor.h"
#include "velta/velta.h"

namespace velta {

namespace {

inline constexpr int ENTRIES_PER_LINE = 5;

bool cylinder_on_drive(int cylinder) { return cylinder >= 0 && cylinder <= drive_spec.cylinders; }
bool head_on_drive(int head) { return head >= 0 && head <= drive_spec.heads; }

// The all-bad table for a track follows the sector order of its own head,
// so a marked track keeps the skew its neighbours have.
void mark_bad_track() {
    build_format_table(BAD_SECTOR, transfer.current_head, buffers.data_buffer);
    mark_track();
}

}  // namespace

void mark_track() {
    // The table holds every slot of the track, the spare included, and the
    // count tells the board how many slots to lay down; the count is put
    // back for the pass that runs next.
    const std::int16_t kept_count = transfer.sector_count;
    transfer.sector_count = drive_spec.sectors;
    load_task_file();
    format_track();
    if (wait_drq()) send_sector(buffers.data_buffer);
    wait_not_busy();
    transfer.sector_count = kept_count;
}

void show_error_list() {
    clear_screen();
    print_at(1, 1, "Errors will be marked at the following cylinder/head locations:");
    platform::screen_printf("\n\n");
    for (int entry = 1; entry < error_list.next_error_entry; ++entry) {
        const ErrorEntry& e = error_list.entries[entry];
        platform::screen_printf("        %4d/%2d", e.cylinder, e.head);
        if (entry % ENTRIES_PER_LINE == 0) platform::screen_printf("\n");
    }
}

void mark_listed_tracks() {
    for (int entry = 1; entry < error_list.next_error_entry; ++entry) {
        transfer.current_cylinder = error_list.entries[entry].cylinder;
        transfer.current_head = error_list.entries[entry].head;
        mark_bad_track();
    }
}

void enter_bad_tracks() {
    clear_screen();
    print_at(1, 1, "\n\nYou may now enter additional blocks to be marked bad.");
    platform::screen_printf("\n\nEnter cylinder number <CR> and head number <CR>) at ");
    platform::screen_printf("\nthe prompt. To end entry, press ESC. at the prompt\n");
    print_at(8, 20, "Enter  <cylinder#> <head#>: ");
    for (;;) {
        for (;;) {
            // The pairs typed so far move up, the last four stay in view.
            scroll_window(1, 10, 14, 5, 78, NORMAL_ATTRIBUTE);
            if (enter_number(14, 31, 4, transfer.current_cylinder, KEY_ESCAPE) != ENTRY_NUMBER) return;
            if (cylinder_on_drive(transfer.current_cylinder)) break;
            ring_bell();
        }
        for (;;) {
            if (enter_number(14, 42, 2, transfer.current_head, KEY_ESCAPE) != ENTRY_NUMBER) return;
            if (head_on_drive(transfer.current_head)) break;
            ring_bell();
        }
        mark_bad_track();
    }
}

void bad_block_marking() {
    show_error_list();
    platform::screen_printf("\n\nDo you wish to mark these blocks bad? (y/n)");
    for (;;) {
        const int key = upper_case(read_key());
        if (key == 'Y') {
            mark_listed_tracks();
            break;
        }
        if (key == 'N') {
            error_list.next_error_entry = 1;
            break;
        }
        ring_bell();
    }
    enter_bad_tracks();
    print_at(18, 30, "press any key to continue.");
    read_key();
    show_banner();
    show_drive_parameters();
}

}  // namespace velta
