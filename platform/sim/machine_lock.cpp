// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/machine_restore.h"

namespace sim {

std::string machine_dir(bool& is_default) {
    is_default = false;
    if (const char* dir = std::getenv("CV4900_MACHINE"); dir != nullptr && *dir != '\0') return dir;
    is_default = true;
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        state = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    return state + "/cv4900/default";
}

namespace {

const char* const LOCK_FILE = "lock";

// Whether `fd` is still the file named lock: a holder puts a new lock file
// in place, and a program that locked the one it replaced holds nothing.
bool is_current(int dir_fd, int fd) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && fstatat(dir_fd, LOCK_FILE, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string holder_of(int fd) {
    char holder[256] = {};
    const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
    std::string who = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : std::string();
    who = who.substr(0, who.find('\n'));  // the first line: the rest may be a longer name being overwritten
    while (!who.empty() && who.back() == ' ') who.pop_back();
    return who;
}

bool write_all(int fd, const std::string& text) {
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

MachineLock::~MachineLock() {
    if (fd_ >= 0) close(fd_);
}

// A new file holding `holder`, locked before it takes the name lock (by a
// link that fails when one is there, or by a rename over the file `old_fd`
// this program holds locked): whoever finds the lock held finds the
// holder's name in it. False with an empty `error` means: start again.
bool MachineLock::install_holder(const std::string& holder, int old_fd, std::string& error) {
    const std::string temporary = ".lock-" + std::to_string(getpid());
    (void)unlinkat(dir_.fd(), temporary.c_str(), 0);
    const int fd = openat(dir_.fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) dir_.take_owner(fd);
    const bool written = fd >= 0 && write_all(fd, holder) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int placed = !written     ? -1
                       : old_fd < 0 ? linkat(dir_.fd(), temporary.c_str(), dir_.fd(), LOCK_FILE, 0)
                                    : renameat(dir_.fd(), temporary.c_str(), dir_.fd(), LOCK_FILE);
    const int failure = errno;
    if (fd >= 0) (void)unlinkat(dir_.fd(), temporary.c_str(), 0);
    if (placed == 0) {
        if (old_fd >= 0) close(old_fd);
        fd_ = fd;
        return true;
    }
    if (fd >= 0) close(fd);
    if (written && old_fd < 0 && failure == EEXIST) return false;  // another program made it first
    if (old_fd >= 0) {
        // No new file can be made (a full disk, a directory this program
        // may not add to): the name goes into the held file itself, over
        // the last holder's, which already has its space.
        if (write_all(old_fd, holder) && ftruncate(old_fd, static_cast<off_t>(holder.size())) == 0) {
            fd_ = old_fd;
            return true;
        }
    }
    error = "cannot write " + dir_.file(LOCK_FILE) + ": " + write_failure(failure);
    return false;
}

bool MachineLock::acquire(const std::string& dir, const char* program_name, std::string& error) {
    FileSizeSignalIgnored file_size_signal;
    struct stat st {};
    made_dir_ = stat(dir.c_str(), &st) != 0;
    if (!dir_.open(dir, true, error)) return false;
    // A restore cut short is carried through (or thrown away) before anyone
    // uses the machine.
    if (take(program_name, error)) return finish_interrupted_restore(dir, error);
    if (made_dir_) (void)rmdir(dir.c_str());
    return false;
}

bool MachineLock::take(const char* program_name, std::string& error) {
    struct stat st {};
    const std::string& dir = dir_.path();
    const std::string me = std::string(program_name) + " (pid " + std::to_string(getpid()) + ")\n";
    const std::string path = dir_.file(LOCK_FILE);
    // Bounded: each round ends only when another program put a new lock
    // file in place or had not yet written its name.
    for (int round = 0; round < 200; ++round) {
        const int fd = openat(dir_.fd(), LOCK_FILE, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (install_holder(me, -1, error)) return true;
            if (!error.empty()) return false;
            continue;
        }
        if (fd < 0) {
            error = errno == ELOOP ? path + " is a symbolic link; refused (a machine's files must be its own)"
                                   : "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            error = path + " is not a plain file; refused";
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const std::string who = holder_of(fd);
            const bool current = is_current(dir_.fd(), fd);
            close(fd);
            if (current && (!who.empty() || round >= 20)) {
                error = "the machine " + dir + " is in use by " + (who.empty() ? std::string("another program") : who);
                return false;
            }
            usleep(1000);
            continue;
        }
        if (!is_current(dir_.fd(), fd)) {
            close(fd);
            continue;
        }
        if (install_holder(me, fd, error)) return true;
        close(fd);
        return false;
    }
    error = "the machine " + dir + " is in use by another program";
    return false;
}

void MachineLock::release_and_remove() {
    if (fd_ < 0) return;
    if (is_current(dir_.fd(), fd_)) (void)unlinkat(dir_.fd(), LOCK_FILE, 0);
    close(fd_);
    fd_ = -1;
    if (made_dir_) (void)rmdir(dir_.path().c_str());
}

}  // namespace sim
