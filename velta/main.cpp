// SPDX-License-Identifier: MIT
// velta: low-level format, verify, surface test and bad-block marking of
// the drive on the CV4900-KAS board.

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "velta/velta.h"

// Gets the drive specification from the command line and the dialog, builds one format table per
// head from it, then keeps drawing the menu and running the chosen item. The loop has no exit of
// its own; leaving is the work of a menu item.
int main(int argc, char** argv) {
    using namespace velta;
    platform::read_program_options(
        argc, argv,
        {"velta", "[drive cylinders heads sectors interleave precomp skew spare]",
         "Formats, verifies and surface-tests the drive behind the CV4900-KAS, and marks bad tracks."});
    const std::string refusal = read_command_line(argc, argv, drive_spec);
    if (!refusal.empty()) {
        std::fprintf(stderr, "velta: %s\n", refusal.c_str());
        return 1;
    }
    platform::start("velta", platform::Display::Screen);
    show_banner();
    drive_spec_dialog();
    // From here cylinders and heads hold the highest number, not the count: 5 heads become 4, so
    // the loop below ends with <=.
    convert_to_working_form(drive_spec);
    for (int head = 0; head <= drive_spec.heads; ++head) {
        build_format_table(GOOD_SECTOR, head, buffers.format_tables[head]);
    }
    transfer.sector_count = static_cast<std::int16_t>(data_sectors());
    selection = 0;
    for (;;) {
        draw_menu();
        selection = static_cast<std::int16_t>(select_menu_item());
        dispatch_menu_item(selection);
    }
}
