// SPDX-License-Identifier: MIT
// Where the fields of a sector slot lie along a track. A slot of L
// unformatted bytes starts at byte k * L after the index; inside it the
// fields follow at fixed offsets. Defects are given in bytes from the index,
// so these offsets decide which field a defect hits.
#pragma once

#include "platform/ecc/ecc.h"

namespace sim::layout {

inline constexpr int PLO_SYNC_BYTES = 12;
inline constexpr int ID_BEGIN = 0;  // PLO sync, address mark, cylinder, head, sector, flag, CRC
inline constexpr int ID_END = 20;
inline constexpr int DAM_BEGIN = 32;  // data sync and data address mark
inline constexpr int DAM_END = 46;
inline constexpr int DATA_BEGIN = 46;  // 512 data bytes then the 7 check bytes
inline constexpr int CHECK_BEGIN = DATA_BEGIN + ecc::DATA_BYTES;
inline constexpr int CHECK_END = CHECK_BEGIN + ecc::CHECK_BYTES;
// The shortest slot: the fields plus a minimal write-splice gap.
inline constexpr int MIN_SLOT_BYTES = CHECK_END + 10;

// How many slots of `sector_bytes` fit a track of `track_bytes`.
constexpr int slots_that_fit(int track_bytes, int sector_bytes) {
    return sector_bytes < MIN_SLOT_BYTES ? 0 : track_bytes / sector_bytes;
}

}  // namespace sim::layout
