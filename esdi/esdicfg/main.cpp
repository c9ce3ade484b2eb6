// SPDX-License-Identifier: MIT
// esdicfg: a menu of sectors-per-track settings and the configuration
// listing, repeated until the operator ends it with Ctrl-C.
#include "esdi/esdicfg/esdicfg.h"
#include "platform/platform.h"

namespace {

constexpr int CONFIGURATION_KEY = '7';

// Key "0" sets 30 sectors per track, up to "6" for 36.
constexpr int KEY_TO_SECTORS = 0x12;

void run_menu_choice() {
    esdi::print_string(
        "\r\nCV4900-KAS ESDI CONFIGURATION\r\n\n\r\n"
        "  30 SPT            --> 0\r\n"
        "  31 SPT            --> 1\r\n"
        "  32 SPT            --> 2\r\n"
        "  33 SPT            --> 3\r\n"
        "  34 SPT            --> 4\r\n"
        "  35 SPT            --> 5\r\n"
        "  36 SPT            --> 6\r\n"
        "  CONFIGURATION     --> 7     ENTER CHOICE --> $");
    const int key = esdi::get_key_between('0', CONFIGURATION_KEY);
    if (key == CONFIGURATION_KEY) {
        esdicfg::show_config();
        return;
    }
    esdi::put_char(static_cast<char>(key));
    esdicfg::set_sectors_per_track(key - KEY_TO_SECTORS);
}

// The block is read afresh on every pass, so the listing shows the effect of
// the last setting; without it there is nothing to offer.
void menu_pass() {
    if (esdicfg::read_config()) run_menu_choice();
}

}  // namespace

int main(int argc, char** argv) {
    platform::read_program_options(
        argc, argv,
        {"esdicfg", "", "Sets the sectors per track the CV4900-KAS formats; shows the drive configuration block."});
    esdi::run_menu_loop("esdicfg", menu_pass);
}
