// SPDX-License-Identifier: MIT
// Text read from a file (a journal's program name, a lock's holder, a line
// of a defect list quoted in a message) shown on a terminal or put into
// JSON: bytes that are not valid UTF-8, and control characters, could set
// the terminal's title, move its cursor or make the JSON unwritable.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of a valid UTF-8 sequence written as \xNN, one for each byte;
// printable text, non-ASCII letters included, passes as it is.
std::string printable_text(std::string_view text);

}  // namespace sim
