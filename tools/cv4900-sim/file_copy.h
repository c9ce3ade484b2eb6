// SPDX-License-Identifier: MIT
// Copies a machine file for a snapshot: a reflink where the filesystem can
// make one (FICLONE), otherwise a sparse copy that leaves the holes of the
// source as holes (SEEK_DATA/SEEK_HOLE). The copy is synced before return.
#pragma once

#include <string>

#include "platform/sim/machine_files.h"

namespace cv4900_sim {

// Creates `name` in `to` (where it must not exist) as a copy of `name` in
// `from`; both are opened through their directory, never through a link,
// and the copy takes the owner of `to`. A failed copy is removed.
bool copy_file(const sim::MachineDirectory& from, const sim::MachineDirectory& to, const char* name,
               std::string& error);

}  // namespace cv4900_sim
