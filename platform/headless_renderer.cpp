// SPDX-License-Identifier: MIT
#include "platform/headless_renderer.h"

#include <cstdio>

namespace platform {

void headless_write_page(const ScreenPage& page) {
    const std::string text = page_snapshot_text(page);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Hands a reader the page at once, with any bell still buffered before it.
    std::fflush(stdout);
}

// Not flushed here; it stays ahead of the next page.
void headless_ring_bell() { std::fputc('\a', stdout); }

}  // namespace platform
