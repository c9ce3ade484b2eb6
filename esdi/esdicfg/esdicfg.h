// SPDX-License-Identifier: MIT
// esdicfg: sets the sectors per track that the board formats, through the
// drive's unformatted sector length, and shows the drive configuration.
#pragma once

#include "esdi/common/esdi.h"

namespace esdicfg {

inline constexpr int FEWEST_SECTORS_PER_TRACK = 30;
inline constexpr int MOST_SECTORS_PER_TRACK = 36;

// Refilled from the board on every pass through the menu.
extern esdi::DriveConfigBlock drive_config;

// Reads the configuration block from the board into `drive_config`. False
// (after telling the operator) when the board does not offer the block.
bool read_config();
// Divides the track's unformatted bytes among `sectors` sectors and sends
// the sector length to the drive, then shows the board's status.
void set_sectors_per_track(int sectors);
// Lists the first ten words of `drive_config` with their labels.
void show_config();

}  // namespace esdicfg
