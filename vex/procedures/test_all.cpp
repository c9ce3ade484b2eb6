// SPDX-License-Identifier: MIT
// The test-all sequence (ta): reset, diagnostic and drive parameters, then
// one pass in ECC mode and one in CRC mode over the last cylinders of the
// drive: recalibrate, format, write/read compare and, in ECC mode, the ECC
// correction test; then the run summary.
#include "vex/procedures/counters.h"

#include "vex/controller/controller.h"

using procedures_part::settings;

namespace {

// The first of the last `test_cylinders` cylinders. A test area larger than
// the drive is the whole drive, and one of no cylinders or fewer starts past
// the last one, so that nothing is tested; the sequence never addresses a
// cylinder below 0.
std::int16_t test_area_start() {
    int start = settings.cylinders - settings.test_cylinders;
    if (start > settings.cylinders) start = settings.cylinders;
    if (start < 0) start = 0;
    return static_cast<std::int16_t>(start);
}

void move_to_test_area() {
    settings.cylinder = test_area_start();
    settings.head = 0;
    settings.sector = 1;
}

}  // namespace

void test_all() {
    settings.block_count = 1;
    print_console("Block size reset to 1\n");

    print_text("Resetting the Controller\n");
    reset_controller();

    print_text("Controller Diagnostic Test\n");
    settings.opcode = at::opcode::DIAGNOSTIC;
    run_command("diag");

    print_text("Initializing Disk Drive Parameters\n");
    settings.opcode = at::opcode::INITIALIZE_DRIVE;
    run_command("idc");

    const std::int16_t saved_ecc_mode = settings.ecc_mode;
    settings.ecc_mode = check_mode::ECC;
    for (int pass = 0; pass < 2; ++pass) {
        print_text(settings.ecc_mode != check_mode::CRC ? "ECC Mode Test All\n\n" : "\nCRC Mode Test All\n\n");

        settings.opcode = at::opcode::RECALIBRATE;
        print_text("Recalibrating Drive\n");
        run_command("recal");
        if (key_stop()) return;

        settings.opcode = at::opcode::FORMAT_TRACK;
        move_to_test_area();
        print_text("Formatting the Drive\n");
        format_drive();
        if (key_stop()) return;

        // A key during the compare test ends that test only; the sequence
        // goes on.
        move_to_test_area();
        print_text("\nWrite/Read Test\n");
        write_read_test();

        move_to_test_area();
        if (settings.ecc_mode != check_mode::CRC) {
            print_text("\nError Correction Test\n");
            ecc_test();
        }
        settings.ecc_mode = check_mode::CRC;
    }
    print_run_summary();
    print_text("\nTest ALL Done\n");
    settings.ecc_mode = saved_ecc_mode;
}
