// SPDX-License-Identifier: MIT
// The five-item menu: letters move the marker, Up and Down step it with
// wrap-around, Enter starts the marked item.

#include "velta/velta.h"

namespace velta {

// Turns key presses into a marked menu item and starts the action behind it. next_menu_step works
// out a move without touching the screen, select_menu_item applies moves until Enter comes, and
// dispatch_menu_item runs the result. The marked item outlives each pass, so the marker comes back
// where it was left.
std::int16_t selection = 0;

namespace {

inline constexpr int TITLE_COLUMN = 30;
inline constexpr int MARKER_COLUMN = 28;

struct MenuItem {
    const char* letter = "";
    const char* rest = "";
};

const MenuItem MENU[MENU_ITEMS] = {
    {"F", "ormat disk"}, {"V", "erify disk"}, {"B", "ad sector entry"}, {"S", "urface test"}, {"Q", "uit"},
};

// The letters are stored in upper case and compared exactly, so the key must be upper-cased first;
// -1 means no item has it.
int item_of_letter(int key) {
    for (int item = 0; item < MENU_ITEMS; ++item) {
        if (key == MENU[item].letter[0]) return item;
    }
    return -1;
}

void show_marker_at(int item) {
    print_at(menu_row(item), MARKER_COLUMN, "%c", MARKER);
    set_cursor(menu_row(item), TITLE_COLUMN);
}

}  // namespace

int menu_row(int item) { return 15 + 2 * item; }

MenuStep next_menu_step(int current, int key) {
    MenuStep step;
    step.selection = current;
    const int upper = upper_case(key);
    const int lettered = item_of_letter(upper);
    // Adding MENU_ITEMS before the remainder keeps Up from going below zero: from item 0 it gives
    // (0 + 5 - 1) % 5 = 4, the last item.
    if (lettered >= 0)
        step.selection = lettered;
    else if (upper == KEY_UP)
        step.selection = (current + MENU_ITEMS - 1) % MENU_ITEMS;
    else if (upper == KEY_DOWN)
        step.selection = (current + 1) % MENU_ITEMS;
    else if (upper == KEY_ENTER)
        step.chosen = true;
    else
        step.bell = true;
    return step;
}

void draw_menu() {
    clear_lower_window();
    write_attr_string(13, TITLE_COLUMN, " ENTER MENU CHOICE", NORMAL_ATTRIBUTE);
    for (int item = 0; item < MENU_ITEMS; ++item) {
        write_attr_string(menu_row(item), TITLE_COLUMN, MENU[item].letter, REVERSE_ATTRIBUTE);
        write_attr_string(menu_row(item), TITLE_COLUMN + 1, MENU[item].rest, NORMAL_ATTRIBUTE);
    }
}

int select_menu_item() {
    show_marker_at(selection);
    for (;;) {
        const MenuStep step = next_menu_step(selection, read_key());
        if (step.bell) ring_bell();
        // The old marker has to go while selection still names its row; after a refused key the
        // same row is marked again.
        print_at(menu_row(selection), MARKER_COLUMN, " ");
        selection = static_cast<std::int16_t>(step.selection);
        show_marker_at(selection);
        if (step.chosen) return selection;
    }
}

void dispatch_menu_item(int item) {
    switch (item) {
        case 0: format_pass(); break;
        case 1: verify_pass(); break;
        case 2: bad_block_marking(); break;
        case 3: surface_test(); break;
        default: leave_program(" exit VELTA \n", 0);
    }
}

}  // namespace velta
