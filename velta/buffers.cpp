// SPDX-License-Identifier: MIT
#include "velta/velta.h"

namespace velta {

// Obtained once for the whole run, as the passes reuse them track after
// track.
Buffers buffers;

}  // namespace velta
