// SPDX-License-Identifier: MIT
// The keyboard's side of the console: keys already decoded but not yet
// taken by read_key.
#pragma once

namespace platform {

bool key_queued();

}  // namespace platform
