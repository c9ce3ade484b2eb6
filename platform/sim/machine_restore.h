// SPDX-License-Identifier: MIT
// Putting a saved copy of a machine's files in place so that a kill at any
// moment leaves either the old machine or the copy, never a mix.
//
// The caller (holding the machine's lock) writes the copy complete into
// DIR/.restore.new. `commit_restore` adds a manifest naming the files the
// copy holds, syncs everything and renames the directory to DIR/.restore:
// that rename is the restore's one moment. Then each file is renamed into
// place and the machine files the copy lacks (board.state of a machine that
// was powered off) are removed; the emptied directory is renamed back to
// the staging name and removed.
//
// Whoever takes the lock next runs `finish_interrupted_restore`: a
// DIR/.restore left by a kill is carried through to the end, a
// DIR/.restore.new (killed before the moment) is thrown away, so no program
// ever opens a machine in between. Everything is reached through the
// machine directory's descriptor, never through a link.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/machine_files.h"

namespace sim {

inline constexpr const char* RESTORE_STAGING = ".restore.new";
inline constexpr const char* RESTORE_COMMITTED = ".restore";

// The files that make up a machine; a copy holds the first three and may
// hold the board's state, and a machine of two drives adds drive 1's media
// and kept state.
inline constexpr const char* MACHINE_FILES[] = {"machine.toml", "media.img",  "cmos.bin",
                                                "board.state",  "media1.img", "drive1.state"};

// Commits the copy staged in DIR/.restore.new, whose machine files are
// `names`, and moves it into place.
bool commit_restore(const MachineDirectory& dir, const std::vector<std::string>& names, std::string& error);

// Finishes a committed restore or discards a staged one; a no-op when
// neither is there. Called with the lock held.
bool finish_interrupted_restore(const MachineDirectory& dir, std::string& error);

}  // namespace sim
