// SPDX-License-Identifier: MIT
// The AT fixed-disk controller as velta drives it: the shared port, bit and
// opcode names, and how velta reads a status.
#pragma once

#include <cstdint>

#include "platform/at_controller.h"

namespace velta {

// velta treats a corrected read like a failed one: a track that needs the
// ECC on a fresh format is not trusted.
inline constexpr std::uint8_t ERROR_OR_CORRECTED = at::status::ERROR | at::status::CORRECTED;

}  // namespace velta
