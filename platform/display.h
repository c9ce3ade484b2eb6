// SPDX-License-Identifier: MIT
// How the program's output is shown: the console streams, or the screen
// page with the renderer that suits standard output.
#pragma once

#include "platform/platform.h"

namespace platform {

enum class Renderer {
    None,      // console programs: text goes to standard output as it is
    Headless,  // screen programs writing to a pipe or file: page snapshots
    Terminal,  // screen programs on a terminal: full-screen page
};

// Chooses the renderer for `display` (a terminal when standard input and
// output both are one) and sets the streams and the keyboard up for it.
void open_display(Display display);
// Shows the last page and gives the terminal back.
void close_display();

// The page as the operator sees it before a key wait: the terminal is
// brought up to date, the headless form writes a snapshot.
void show_page_for_key_wait();

// Set when the page changed since the terminal was last drawn; the port
// accesses call render_if_due while it is set, so progress shows during
// long controller work.
extern bool screen_dirty;
void render_if_due();

// Draws the whole page again after the terminal changed its size (called by
// the input wait, which the resize signal wakes).
void redraw_if_resized();

// True while the terminal is too small to show the page: the operator sees
// the notice of the size needed, not the page.
bool page_hidden();

}  // namespace platform
