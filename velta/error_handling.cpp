// SPDX-License-Identifier: MIT
// What happens after each write and verify: already-marked blocks and
// repeats are let go, a track with one bad sector is repaired with the
// spare slot, every other failing track is shown and recorded.

#include "velta/controller_ports.h"
#include "velta/velta.h"

namespace velta {

ErrorList error_list;

namespace {

// Probes each sector of the track alone, the spare (number 0) last.
// Returns how many failed and, in `bad_sector`, the last that did.
int probe_sectors(int& bad_sector) {
    int failed = 0;
    for (int i = 1; i <= drive_spec.sectors; ++i) {
        const int number = i < drive_spec.sectors ? i : 0;
        transfer.sector_number = static_cast<std::int16_t>(number);
        load_task_file();
        read_verify(at::RETRY_DISABLE);
        wait_not_busy();
        if (status_shows_error()) {
            ++failed;
            bad_sector = number;
        }
    }
    return failed;
}

// Reformats the track with its one bad sector moved to the next slot and
// verifies it again; true when it now verifies clean.
bool repair_with_spare_sector() {
    const std::int16_t kept_count = transfer.sector_count;
    const std::int16_t kept_number = transfer.sector_number;
    transfer.sector_count = 1;
    int bad_sector = 0;
    const int failed = probe_sectors(bad_sector);
    transfer.sector_number = kept_number;
    if (failed == 1) {
        transfer.sector_count = static_cast<std::int16_t>(kept_count + 1);
        build_spared_table(bad_sector);
        load_task_file();
        format_track();
        if (wait_drq()) send_sector(buffers.spare_buffer);
        wait_not_busy();
        transfer.sector_count = kept_count;
        if (status_shows_error()) show_error_line();
        load_task_file();
        read_verify(at::RETRY_DISABLE);
        wait_not_busy();
        if (!status_shows_error()) return true;
    }
    transfer.sector_count = kept_count;
    transfer.sector_number = kept_number;
    return false;
}

// At the hundredth track the operator decides whether the drive is worth
// going on with.
void ask_to_continue() {
    print_at(22, 11, "         Error count = 100 press Q to quit or <CR> to continue       ");
    for (;;) {
        const int key = upper_case(read_key());
        if (key == KEY_ENTER) return;
        if (key == 'Q') leave_program("exit VELTA\n", 0);
        ring_bell();
    }
}

}  // namespace

bool is_recent_error() {
    const int last = error_list.next_error_entry - 1;
    for (int entry = last; entry >= 1 && entry > last - RECENT_ERRORS; --entry) {
        const ErrorEntry& e = error_list.entries[entry];
        if (e.cylinder == transfer.current_cylinder && e.head == transfer.current_head) return true;
    }
    return false;
}

int handle_error() {
    if (!status_shows_error()) return 0;
    if ((get_error() & at::error_bit::BAD_BLOCK) != 0) return 0;
    if (is_recent_error()) return 0;
    if (drive_spec.alt_sector != 0 && repair_with_spare_sector()) return 0;
    if (error_list.next_error_entry == ERROR_PROMPT_COUNT) ask_to_continue();
    if (error_list.next_error_entry < ERROR_LIST_SIZE) {
        ErrorEntry& e = error_list.entries[error_list.next_error_entry];
        e.cylinder = transfer.current_cylinder;
        e.head = transfer.current_head;
        ++error_list.next_error_entry;
    }
    if (error_list.next_error_entry >= ERROR_LIST_SIZE) {
        print_at(22, 11, "           Error count exceeded 300 errors!!!                 ");
    }
    return 1;
}

void show_error_line() {
    // Both registers are read as the line prints, status first.
    const std::uint8_t status_value = get_status();
    const std::uint8_t error_value = get_error();
    print_at(22, 1, "   Error!!... Cyl. %4d   Head %2d  Status  %2x  Error  %2x", transfer.current_cylinder,
             transfer.current_head, status_value, error_value);
}

void show_pass_result() {
    if (error_list.next_error_entry >= ERROR_LIST_SIZE) {
        print_at(16, 30, "Found more than 300 errors !!!");
    } else if (error_list.next_error_entry > 1) {
        print_at(16, 30, "Found  %d  errors !", error_list.next_error_entry - 1);
    } else {
        print_at(16, 30, "No errors found");
    }
    print_at(18, 30, "press any key to continue.");
    read_key();
}

}  // namespace velta
