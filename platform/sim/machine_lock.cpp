// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/machine_store.h"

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

// How long (in rounds of about a millisecond) a program refused the lock
// waits for the holder's name to be told before saying it cannot be.
constexpr int ROUNDS_TO_TELL_THE_HOLDER = 50;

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

// The pid in a holder's name, "vex (pid 1234)"; 0 when there is none.
pid_t pid_in(const std::string& who) {
    const std::size_t at = who.rfind("(pid ");
    if (at == std::string::npos) return 0;
    const long pid = std::strtol(who.c_str() + at + 5, nullptr, 10);
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Whether process `pid` holds the flock on the file open at `fd`, as the
// kernel's table of locks tells. The name in a lock file can be its last
// holder's, who has left, for the moment between a new holder taking the
// lock and its name reaching the file. Where the table cannot be read,
// whether the process is alive at all.
bool holds_lock(pid_t pid, int fd) {
    struct stat st {};
    if (pid <= 0 || fstat(fd, &st) != 0) return false;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return alive(pid);
    bool held = false;
    bool unknown_holder = false;
    char line[256];
    while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"
        char type[16] = {};
        long holder = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", type, &holder, &major_number, &minor_number, &inode) !=
                5 ||
            std::strcmp(type, "FLOCK") != 0 || inode != st.st_ino)
            continue;
        held = holder == pid;
        unknown_holder = unknown_holder || holder == 0;  // a process this one cannot see
    }
    std::fclose(locks);
    return held || (unknown_holder && alive(pid));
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
    const std::string temporary = LOCK_HOLDER_PREFIX + std::to_string(getpid());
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
    if (!dir_.open(dir, MachineDirectory::IfMissing::Make, error)) return false;
    // A change cut short is carried through (or thrown away) before anyone
    // uses the machine.
    if (take(program_name, error)) return recover_interrupted_changes(dir_, error);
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
            const bool told = holds_lock(pid_in(who), fd);
            const bool current = is_current(dir_.fd(), fd);
            close(fd);
            if (current && told) {
                error = "the machine " + dir + " is in use by " + who;
                held_elsewhere_ = true;
                return false;
            }
            if (current && round >= ROUNDS_TO_TELL_THE_HOLDER) break;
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
    error = "the machine " + dir + " is in use by another program (which one could not be told)";
    held_elsewhere_ = true;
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
