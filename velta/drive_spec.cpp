// The drive specification: command line, the limits the passes need, and
// the working form the program keeps after the dialog.

#include <cstdlib>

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

void read_command_line(int argc, const char* const* argv, DriveSpec& spec) {
    std::int16_t* fields[DRIVE_SPEC_FIELDS] = {&spec.drive,      &spec.cylinders, &spec.heads,
                                               &spec.sectors,    &spec.interleave, &spec.precomp,
                                               &spec.skew,       &spec.alt_sector};
    for (int i = 1; i < argc && i <= DRIVE_SPEC_FIELDS; ++i) {
        // Read as "%d" reads: blanks, a sign, decimal digits. strtol keeps an
        // overlong number defined (it saturates); the 16-bit field then keeps
        // the low 16 bits, and the dialog refuses what the passes cannot use.
        char* end = nullptr;
        const long value = std::strtol(argv[i], &end, 10);
        if (end != argv[i]) *fields[i - 1] = static_cast<std::int16_t>(value);
    }
}

void convert_to_working_form(DriveSpec& spec) {
    spec.cylinders = static_cast<std::int16_t>(spec.cylinders - 1);
    spec.heads = static_cast<std::int16_t>(spec.heads - 1);
    spec.precomp = static_cast<std::int16_t>((spec.precomp + 3) / 4);
}

}  // namespace velta
