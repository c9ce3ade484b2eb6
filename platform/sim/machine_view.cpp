// SPDX-License-Identifier: MIT
#include "platform/sim/machine_view.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sim/board.h"
#include "platform/sim/board_state_upgrade.h"
#include "platform/sim/machine_files.h"
#include "platform/sim/machine_store.h"

namespace sim {

namespace {

// Reads exactly `size` bytes from the start of the file `name`; false when
// it is missing, shorter or longer.
bool read_exactly(const MachineDirectory& dir, const char* name, void* bytes, std::size_t size) {
    std::string ignored;
    const int fd = dir.open_file(name, O_RDONLY, ignored);
    if (fd < 0) return false;
    ssize_t n = 0;
    do { n = pread(fd, bytes, size, 0); } while (n < 0 && errno == EINTR);
    char more = 0;
    // The one-byte read at offset `size` returns 0 only at end of file, so a longer file fails
    // here; a short first read fails the comparison before it.
    const bool exact = n == static_cast<ssize_t>(size) && pread(fd, &more, 1, static_cast<off_t>(size)) == 0;
    close(fd);
    return exact;
}

}  // namespace

// The description is read first because the drive count and each drive's geometry come from it.
// Any failure returns null, and the partly filled view releases the images it had already mapped.
std::unique_ptr<MachineView> MachineView::open(const std::string& path, std::string& error) {
    MachineDirectory dir;
    if (!dir.open(path, MachineDirectory::IfMissing::Fail, error)) return nullptr;
    std::unique_ptr<MachineView> view(new MachineView());
    view->dir_ = path;
    if (!read_machine_config(dir, view->config_, error)) return nullptr;
    for (int drive = 0; drive < drive_count(view->config_); ++drive) {
        const char* name = drive == 0 ? MEDIA_FILE : MEDIA1_FILE;
        const DriveConfig& seen = view->config_.drives[static_cast<std::size_t>(drive)];
        const int fd = dir.open_file(name, O_RDONLY, error);
        if (fd < 0) return nullptr;
        MediaImage& media = view->media_[static_cast<std::size_t>(drive)];
        const bool opened =
            media.open(fd, dir.file(name), seen.cylinders, seen.heads, error, MediaImage::Access::ReadOnly);
        // The image duplicated the descriptor for itself, so this one is closed whether or not the
        // open succeeded.
        close(fd);
        if (!opened) return nullptr;
    }
    if (!read_exactly(dir, CMOS_FILE, view->cmos_, sizeof view->cmos_)) {
        error = dir.file(CMOS_FILE) + " is missing or damaged";
        return nullptr;
    }
    if (!read_board_state(dir, drive_count(view->config_), view->state_)) Board::power_on(view->state_, view->config_);
    return view;
}

// Only reads the text and does not test the lock, so the program named may have ended;
// process_running answers that for the pid.
LockHolder lock_holder(const std::string& dir) {
    LockHolder holder;
    MachineDirectory d;
    std::string ignored;
    if (!d.open(dir, MachineDirectory::IfMissing::Fail, ignored)) return holder;
    const int fd = d.open_file(LOCK_FILE, O_RDONLY, ignored);
    if (fd < 0) return holder;
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0) return holder;
    holder.name = std::string(text, static_cast<std::size_t>(n));
    // Without a newline find gives npos, and substr keeps the whole text.
    holder.name = holder.name.substr(0, holder.name.find('\n'));
    const std::size_t at = holder.name.rfind("(pid ");
    // In "vex (pid 123)" `at` is 4, so parsing starts at 9, past the five characters of "(pid ",
    // and stops at the parenthesis with 123.
    if (at != std::string::npos) holder.pid = static_cast<pid_t>(std::atol(holder.name.c_str() + at + 5));
    return holder;
}

bool process_running(pid_t pid) {
    // kill takes 0 and negative values as process groups, so they must not reach it.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks; EPERM means the process exists but may not be
    // signalled.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; its parent has not yet asked.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name may itself hold parentheses, so the last one ends it: in "12 (a) b) Z" it
    // is at 8 and the state letter at 10.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace sim
