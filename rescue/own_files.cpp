// SPDX-License-Identifier: MIT
// The files the rescue writes may not be the machine's own: an image or a
// mapfile written over media.img, or into the machine directory, would
// destroy the drive being rescued.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "rescue/rescue.h"

namespace rescue {

namespace {

// Where the simulated machine lives, as the simulator finds it; empty on
// real hardware.
std::string machine_directory() {
    const char* hardware = std::getenv("CV4900_HARDWARE");
    if (hardware != nullptr && *hardware != '\0' && std::strcmp(hardware, "sim") != 0) return "";
    if (const char* dir = std::getenv("CV4900_MACHINE"); dir != nullptr && *dir != '\0') return dir;
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        state = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    return state + "/cv4900/default";
}

struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
    bool directory;
};

// The machine directory and what it holds, snapshots included, each by
// device and inode; never through a link, and bounded.
void collect(int dir_fd, const std::string& name, int depth, std::vector<Identity>& found) {
    constexpr std::size_t MAX_ENTRIES = 100000;
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (found.size() >= MAX_ENTRIES) break;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = name + "/" + entry->d_name;
        found.push_back({st.st_dev, st.st_ino, path, S_ISDIR(st.st_mode)});
        if (S_ISDIR(st.st_mode) && depth > 0) {
            const int sub = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) collect(sub, path, depth - 1, found);
        }
    }
    closedir(dir);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string machine_file_refusal(const std::string& path, const struct stat* opened) {
    const std::string machine = machine_directory();
    if (machine.empty()) return "";
    const int fd = ::open(machine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat top {};
    if (fd < 0) return "";
    if (fstat(fd, &top) != 0) {
        ::close(fd);
        return "";
    }
    std::vector<Identity> machine_entries{{top.st_dev, top.st_ino, machine, true}};
    collect(fd, machine, 3, machine_entries);

    struct stat file {};
    const bool have_file = opened != nullptr || ::stat(path.c_str(), &file) == 0;
    if (opened != nullptr) file = *opened;
    struct stat parent {};
    const bool have_parent = ::stat(parent_of(path).c_str(), &parent) == 0;
    for (const Identity& m : machine_entries) {
        if (have_file && file.st_dev == m.device && file.st_ino == m.inode)
            return path + " is " + m.name + ", a file of the machine being rescued";
    }
    for (const Identity& m : machine_entries) {
        if (have_parent && m.directory && parent.st_dev == m.device && parent.st_ino == m.inode)
            return path + " lies in " + m.name + ", the directory of the machine being rescued";
    }
    return "";
}

}  // namespace rescue
