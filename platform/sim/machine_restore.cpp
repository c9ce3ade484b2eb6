// SPDX-License-Identifier: MIT
#include "platform/sim/machine_restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sstream>

#include "platform/sim/journal.h"

namespace sim {

namespace {

const char* const MANIFEST = "manifest";
// A manifest names at most the six machine files.
constexpr std::size_t MAX_MANIFEST_BYTES = 4096;

// Limits manifest lines to the fixed list, so a name holding a path or an empty line is refused.
bool is_machine_file(const std::string& name) {
    return std::any_of(std::begin(MACHINE_FILES), std::end(MACHINE_FILES), [&](const char* f) { return name == f; });
}

bool read_manifest(const MachineDirectory& committed, std::vector<std::string>& names, std::string& error) {
    std::string text;
    if (!committed.read_file(MANIFEST, text, error, MAX_MANIFEST_BYTES)) {
        error = "an interrupted restore cannot be finished: " + error;
        return false;
    }
    std::istringstream in(text);
    for (std::string name; std::getline(in, name);) {
        if (!is_machine_file(name)) {
            error = "an interrupted restore cannot be finished: " + committed.file(MANIFEST) + " names '" + name + "'";
            return false;
        }
        names.push_back(name);
    }
    return true;
}

bool there(const MachineDirectory& dir, const char* name) {
    struct stat st {};
    return dir.stat_entry(name, st);
}

}  // namespace

bool commit_restore(const MachineDirectory& dir, const std::vector<std::string>& names, std::string& error) {
    std::string manifest;
    for (const std::string& name : names) manifest += name + "\n";
    MachineDirectory staging;
    if (!staging.open_inner(dir, RESTORE_STAGING, error) || !staging.replace_file(MANIFEST, manifest, error) ||
        !staging.sync(error))
        return false;
    if (!dir.rename_entry(RESTORE_STAGING, dir, RESTORE_COMMITTED, error) || !dir.sync(error)) return false;
    return finish_interrupted_restore(dir, error);
}

bool finish_interrupted_restore(const MachineDirectory& dir, std::string& error) {
    if (there(dir, RESTORE_STAGING) && !dir.remove_tree(RESTORE_STAGING, error)) {
        error = "cannot remove the unfinished restore: " + error;
        return false;
    }
    struct stat st {};
    if (!dir.stat_entry(RESTORE_COMMITTED, st) || !S_ISDIR(st.st_mode)) return true;
    MachineDirectory committed;
    if (!committed.open_inner(dir, RESTORE_COMMITTED, error)) return false;
    std::vector<std::string> names;
    if (!read_manifest(committed, names, error)) return false;
    for (const char* file : MACHINE_FILES) {
        if (std::find(names.begin(), names.end(), file) == names.end()) {
            if (!dir.remove_file(file, error)) return false;
            continue;
        }
        // A file already moved (by a run a kill cut short) is not there.
        if (!committed.rename_entry(file, dir, file, error) && errno != ENOENT) {
            error = "cannot move a restored file into place: " + error;
            return false;
        }
    }
    // The journal is no part of a snapshot: it tells what the board did to
    // the surface the restore has just replaced, so the machine begins an
    // empty one.
    if (!dir.remove_file(JOURNAL_FILE, error)) return false;
    // Every file is in place; under the staging name the rest (the manifest)
    // is thrown away, also by the next lock holder if a kill comes first.
    if (!dir.rename_entry(RESTORE_COMMITTED, dir, RESTORE_STAGING, error) || !dir.sync(error)) return false;
    return dir.remove_tree(RESTORE_STAGING, error);
}

}  // namespace sim
