// SPDX-License-Identifier: MIT
#include "platform/sim/machine_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/sim/journal.h"

namespace sim {

namespace {

const char* const MANIFEST = "manifest";

bool is_machine_file(const std::string& name) {
    return std::any_of(std::begin(MACHINE_FILES), std::end(MACHINE_FILES), [&](const char* f) { return name == f; });
}

bool write_manifest(const std::string& path, const std::vector<std::string>& names, std::string& error) {
    {
        std::ofstream out(path, std::ios::trunc);
        for (const std::string& name : names) out << name << "\n";
        out.flush();
        if (!out) {
            error = "cannot write " + path;
            return false;
        }
    }
    return sync_path(path, error);
}

bool read_manifest(const std::string& path, std::vector<std::string>& names, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "an interrupted restore cannot be finished: " + path + " is missing";
        return false;
    }
    for (std::string name; std::getline(in, name);) {
        if (!is_machine_file(name)) {
            error = "an interrupted restore cannot be finished: " + path + " names '" + name + "'";
            return false;
        }
        names.push_back(name);
    }
    return true;
}

}  // namespace

bool sync_path(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        error = "cannot sync " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

bool commit_restore(const std::string& dir, const std::vector<std::string>& names, std::string& error) {
    const std::string staging = dir + "/" + RESTORE_STAGING;
    if (!write_manifest(staging + "/" + MANIFEST, names, error) || !sync_path(staging, error)) return false;
    const std::string committed = dir + "/" + RESTORE_COMMITTED;
    if (std::rename(staging.c_str(), committed.c_str()) != 0) {
        error = "cannot rename " + staging + ": " + std::strerror(errno);
        return false;
    }
    if (!sync_path(dir, error)) return false;
    return finish_interrupted_restore(dir, error);
}

bool finish_interrupted_restore(const std::string& dir, std::string& error) {
    std::error_code ec;
    const std::string staging = dir + "/" + RESTORE_STAGING;
    if (std::filesystem::exists(std::filesystem::symlink_status(staging, ec))) {
        std::filesystem::remove_all(staging, ec);
        if (ec) {
            error = "cannot remove the unfinished restore " + staging + ": " + ec.message();
            return false;
        }
    }
    const std::string committed = dir + "/" + RESTORE_COMMITTED;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(committed, ec))) return true;
    std::vector<std::string> names;
    if (!read_manifest(committed + "/" + MANIFEST, names, error)) return false;
    for (const char* file : MACHINE_FILES) {
        const std::string target = dir + "/" + file;
        if (std::find(names.begin(), names.end(), file) == names.end()) {
            if (std::remove(target.c_str()) != 0 && errno != ENOENT) {
                error = "cannot remove " + target + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        const std::string source = committed + "/" + file;
        if (std::rename(source.c_str(), target.c_str()) != 0 && errno != ENOENT) {
            error = "cannot move " + source + " into place: " + std::strerror(errno);
            return false;
        }
    }
    // The journal is no part of a snapshot: it tells what the board did to
    // the surface the restore has just replaced, so the machine begins an
    // empty one.
    const std::string journal = dir + "/" + JOURNAL_FILE;
    if (std::remove(journal.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + journal + ": " + std::strerror(errno);
        return false;
    }
    // Every file is in place; under the staging name the rest (the manifest)
    // is thrown away, also by the next lock holder if a kill comes first.
    if (std::rename(committed.c_str(), staging.c_str()) != 0) {
        error = "cannot rename " + committed + ": " + std::strerror(errno);
        return false;
    }
    if (!sync_path(dir, error)) return false;
    std::filesystem::remove_all(staging, ec);
    if (ec) {
        error = "cannot remove " + staging + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace sim
