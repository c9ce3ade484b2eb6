// SPDX-License-Identifier: MIT
// Copies a machine file for a snapshot: a reflink where the filesystem can
// make one (FICLONE), otherwise a sparse copy that leaves the holes of the
// source as holes (SEEK_DATA/SEEK_HOLE). The copy is synced before return.
#pragma once

#include <string>

namespace cv4900_sim {

// Creates `to` (which must not exist) as a copy of `from`.
bool copy_file(const std::string& from, const std::string& to, std::string& error);

}  // namespace cv4900_sim
