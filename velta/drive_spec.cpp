// SPDX-License-Identifier: MIT
// The drive specification: command line, the limits the passes need, and
// the working form the program keeps after the dialog.

#include <cstdlib>
#include <string>

#include "velta/velta.h"

namespace velta {

DriveSpec drive_spec;
TransferState transfer;

int data_sectors() { return drive_spec.sectors - (drive_spec.alt_sector != 0 ? 1 : 0); }

bool drive_usable(int drive) { return drive == 0 || drive == 1; }

bool cylinders_usable(int cylinders) { return cylinders >= 1; }

bool heads_usable(int heads) { return heads >= 1 && heads <= MAX_HEADS; }

bool sectors_usable(int sectors) { return sectors >= 1 && sectors <= MAX_SECTORS; }

bool data_sectors_usable(int sectors, int alt_sector) {
    const int data = sectors - (alt_sector != 0 ? 1 : 0);
    return data >= 1 && data <= MAX_DATA_SECTORS;
}

bool count_usable(int value) { return value >= 0; }

namespace {

// The dialog shows and edits each number in four digit columns, a minus
// sign in the column before them.
inline constexpr long LARGEST_FIELD_NUMBER = 9999;

const char* const ARGUMENT_NAMES[DRIVE_SPEC_FIELDS] = {"drive",      "cylinders", "heads", "sectors",
                                                       "interleave", "precomp",   "skew",  "alt sector"};

}  // namespace

std::string read_command_line(int argc, const char* const* argv, DriveSpec& spec) {
    std::int16_t* fields[DRIVE_SPEC_FIELDS] = {&spec.drive,      &spec.cylinders, &spec.heads, &spec.sectors,
                                               &spec.interleave, &spec.precomp,   &spec.skew,  &spec.alt_sector};
    for (int i = 1; i < argc && i <= DRIVE_SPEC_FIELDS; ++i) {
        // Read as "%d" reads: blanks, a sign, decimal digits. strtol keeps an
        // overlong number defined (it saturates), and a number the field
        // cannot show is refused before anything is stored.
        char* end = nullptr;
        const long value = std::strtol(argv[i], &end, 10);
        if (end == argv[i]) continue;
        if (value < -LARGEST_FIELD_NUMBER || value > LARGEST_FIELD_NUMBER) {
            return "argument " + std::to_string(i) + " (" + ARGUMENT_NAMES[i - 1] + ") \"" + argv[i] +
                   "\" does not fit its field: a number from -9999 to 9999";
        }
        *fields[i - 1] = static_cast<std::int16_t>(value);
    }
    return "";
}

void convert_to_working_form(DriveSpec& spec) {
    spec.cylinders = static_cast<std::int16_t>(spec.cylinders - 1);
    spec.heads = static_cast<std::int16_t>(spec.heads - 1);
    spec.precomp = static_cast<std::int16_t>((spec.precomp + 3) / 4);
}

}  // namespace velta
