// SPDX-License-Identifier: MIT
// The screen for a standard output that is not a terminal (scripts and
// tests): the whole page as text at each key wait and at exit, each
// followed by a line holding only a form feed; a bell as the BEL character
// when it rings.
#pragma once

#include "platform/screen_page.h"

namespace platform {

void headless_write_page(const ScreenPage& page);
void headless_ring_bell();

}  // namespace platform
