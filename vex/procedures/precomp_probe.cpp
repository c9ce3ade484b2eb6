// SPDX-License-Identifier: MIT
// The write-precompensation probe (tpc): bursts of writes at one place,
// alternately without and with precompensation, for an engineer watching the
// write signal with a scope, until a key stops it.
#include "vex/procedures/counters.h"

#include "vex/controller/controller.h"

using procedures_part::settings;

namespace {

// A burst stands for about half a second of writing.
constexpr int WRITES_PER_BURST = 30;

// A cylinder in the middle of the test area of the last `test_cylinders`
// cylinders. A test area larger than the drive, or a negative one, puts it
// off the drive; the board then refuses the writes and they are reported
// as errors, like those of any other place off the drive, rather than
// written on a cylinder nobody asked for.
std::int16_t probe_cylinder() {
    const int n = settings.test_cylinders;
    return static_cast<std::int16_t>((settings.cylinders - 1 - n) + n / 2);
}

// Returns false when a key ended the burst.
bool write_burst() {
    for (int i = 0; i < WRITES_PER_BURST; ++i) {
        if (key_stop()) return false;
        settings.opcode = at::opcode::WRITE;
        run_command("write");
    }
    return true;
}

}  // namespace

void precomp_probe() {
    print_console("\n\nStarting Write Precompensation Probe Test..\n\n");
    print_console("This test will write for about 1/2 second with\n");
    print_console(" precompensation off, then it will write for about\n");
    print_console(" 1/2 second with precompensation on. Observe the\n");
    print_console(" results by probing with a scope probe.\n");
    print_console(" PRESS the ENTER key to stop the test..\n");

    const std::int16_t saved_precomp_cylinder = settings.precomp_cylinder;
    settings.cylinder = probe_cylinder();
    settings.head = 0;
    settings.sector = 1;

    bool running = true;
    while (running) {
        // Precompensation starts past the last cylinder: off everywhere.
        settings.precomp_cylinder = settings.cylinders;
        running = write_burst();
        print_mark('.');
        // The second half of the cycle runs even after a key in the first.
        settings.precomp_cylinder = 0;
        if (!write_burst()) running = false;
        print_mark('.');
    }
    settings.precomp_cylinder = saved_precomp_cylinder;
}
