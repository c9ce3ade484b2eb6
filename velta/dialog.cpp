// SPDX-License-Identifier: MIT
// The banner and the drive-specification dialog: the operator confirms or
// changes each field before anything touches the drive.

#include "platform/platform.h"
#include "velta/number_editor.h"
#include "velta/velta.h"

namespace velta {

namespace {

inline constexpr int FIRST_PARAMETER_ROW = 4;
inline constexpr int ALT_SECTOR_ROW = 11;
inline constexpr int LABEL_COLUMN = 10;
inline constexpr int MARKER_COLUMN = 27;
inline constexpr int EDIT_COLUMN = 44;  // the digits stand in columns 45 to 48
inline constexpr int VALUE_COLUMN = 46;

const char* const PARAMETER_LABELS[DRIVE_SPEC_FIELDS] = {
    "                   Drive (0/1) :  ", "                   Cylinders   :  ", "                   Heads       :  ",
    "                   Sectors     :  ", "                   Interleave  :  ", "                   Precomp     :  ",
    "                   Skew        :  ", "                   Alt Sector  :  ",
};

void show_marker(int row) { print_at(row, MARKER_COLUMN, "%c", MARKER); }
void erase_marker(int row) { print_at(row, MARKER_COLUMN, " "); }

// Edits one field until its value is one the program can work with; a
// refused value rings the bell and opens the field again.
void edit_field(int row, std::int16_t& field, bool (*usable)(int)) {
    for (;;) {
        show_marker(row);
        field = static_cast<std::int16_t>(edit_number(row, EDIT_COLUMN, 4, field));
        erase_marker(row);
        if (usable(field)) return;
        ring_bell();
    }
}

void show_alt_sector(const char* no_text) {
    print_at(ALT_SECTOR_ROW, VALUE_COLUMN, "%s", drive_spec.alt_sector != 0 ? "Yes" : no_text);
}

// One key decides the spare-sector option. An answer that would leave the
// track without a data sector, or with more data sectors than one-byte
// sector numbers can name, rings the bell and another key is read.
void ask_alt_sector() {
    show_marker(ALT_SECTOR_ROW);
    show_alt_sector(" No ");
    set_cursor(ALT_SECTOR_ROW, VALUE_COLUMN);
    for (;;) {
        const int key = upper_case(read_key());
        std::int16_t answer = drive_spec.alt_sector;
        if (key == 'N') answer = 0;
        if (key == 'Y') answer = 1;
        const bool known = key == 'N' || key == 'Y' || key == KEY_ENTER;
        // A key the step does not know rings the bell and keeps the value.
        const bool usable = data_sectors_usable(drive_spec.sectors, answer);
        if (!known || !usable) ring_bell();
        if (usable) {
            drive_spec.alt_sector = answer;
            break;
        }
    }
    show_alt_sector(" No ");
    erase_marker(ALT_SECTOR_ROW);
}

}  // namespace

void show_banner() {
    clear_screen();
    set_cursor(0, 0);
    platform::screen_printf("                   *** Corvane Corporation ***\n");
    platform::screen_printf("                         AT  Disk Format Utility\n");
    platform::screen_printf("                                Rev. 2.10\n");
    platform::screen_printf("                  Current drive parameters are: ");
    for (int i = 0; i < DRIVE_SPEC_FIELDS; ++i) {
        print_at(FIRST_PARAMETER_ROW + i, LABEL_COLUMN, "%s", PARAMETER_LABELS[i]);
    }
}

void drive_spec_dialog() {
    for (;;) {
        print_at(13, 5, "   Enter drive specification at prompt or <CR> for default.              ");
        edit_field(4, drive_spec.drive, drive_usable);
        edit_field(5, drive_spec.cylinders, cylinders_usable);
        edit_field(6, drive_spec.heads, heads_usable);
        edit_field(7, drive_spec.sectors, sectors_usable);
        edit_field(8, drive_spec.interleave, count_usable);
        edit_field(9, drive_spec.precomp, count_usable);
        edit_field(10, drive_spec.skew, count_usable);
        ask_alt_sector();
        print_at(13, 5, "Enter <CR> if drive specification OK or enter 'C' for more changes : ");
        const int key = upper_case(read_key());
        if (key == KEY_ENTER) break;
        if (key != 'C') ring_bell();
    }
    print_at(13, 5, "%70s", "");
}

void show_drive_parameters() {
    const int shown[DRIVE_SPEC_FIELDS - 1] = {
        drive_spec.drive,      drive_spec.cylinders + 1, drive_spec.heads + 1, drive_spec.sectors,
        drive_spec.interleave, 4 * drive_spec.precomp,   drive_spec.skew,
    };
    for (int i = 0; i < DRIVE_SPEC_FIELDS - 1; ++i) {
        print_at(FIRST_PARAMETER_ROW + i, VALUE_COLUMN, "%4d", shown[i]);
    }
    show_alt_sector("  No ");
}

}  // namespace velta
