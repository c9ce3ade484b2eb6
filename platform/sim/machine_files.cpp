// SPDX-License-Identifier: MIT
#include "platform/sim/machine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

std::string owner_problem(const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    if (st.st_uid != geteuid() && geteuid() != 0)
        return "the machine directory " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); refused";
    return {};
}

}  // namespace

FileSizeSignalIgnored::FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &saved_, nullptr); }

std::string write_failure(int error_number) {
    if (error_number == EFBIG) return "the file would exceed the file-size limit (ulimit -f)";
    if (error_number == ENOSPC || error_number == EDQUOT) return "the filesystem is full";
    return std::strerror(error_number);
}

MachineDirectory::~MachineDirectory() {
    if (fd_ >= 0) close(fd_);
}

bool MachineDirectory::open(const std::string& path, bool create, std::string& error) {
    path_ = path;
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) {
            error = "cannot create the machine directory " + path + ": " + ec.message();
            return false;
        }
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open the machine directory " + path + ": " + std::strerror(errno);
        return false;
    }
    return read_owner("the machine directory " + path, error);
}

bool MachineDirectory::open_inner(const MachineDirectory& parent, const char* name, std::string& error) {
    path_ = parent.file(name);
    fd_ = openat(parent.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return read_owner(path_, error);
}

// Reads who owns the directory just opened (`named` in messages), whom
// the files made in it are given, and refuses one of another user.
bool MachineDirectory::read_owner(const std::string& named, std::string& error) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        error = "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    error = owner_problem(path_, st);
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    return error.empty();
}

void MachineDirectory::take_owner(int fd) const {
    if (geteuid() == 0 && fchown(fd, uid_, gid_) != 0) {
        // The filesystem cannot give files away (vfat, an NFS export that
        // squashes root): the file stays root's and the program goes on.
    }
}

void MachineDirectory::take_owner(const char* name) const {
    if (geteuid() == 0 && fchownat(fd_, name, uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0) {
        // As above: the entry stays root's.
    }
}

int MachineDirectory::open_file(const char* name, int flags, std::string& error) const {
    const std::string path = file(name);
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = (flags & O_EXCL) ? -1 : openat(fd_, name, base);
    bool created = false;
    if (fd < 0 && (flags & O_CREAT) && ((flags & O_EXCL) || errno == ENOENT)) {
        fd = openat(fd_, name, base | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        const int e = errno;
        error = e == ELOOP ? path + " is a symbolic link; refused (a machine's files must be its own)"
                           : "cannot open " + path + ": " + std::strerror(e);
        errno = e;
        return -1;
    }
    struct stat st {};
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = "cannot read " + path + ": " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = path + " is not a plain file; refused";
    else if (st.st_nlink > 1)
        problem = path + " has other names (hard links); refused (a machine's files must be its own)";
    if (!problem.empty()) {
        close(fd);
        error = problem;
        errno = EINVAL;
        return -1;
    }
    if (created) take_owner(fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool MachineDirectory::read_file(const char* name, std::string& content, std::string& error) const {
    const int fd = open_file(name, O_RDONLY, error);
    if (fd < 0) return false;
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + file(name) + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool MachineDirectory::replace_file(const char* name, const std::string& content, std::string& error) const {
    const std::string temporary = std::string(name) + ".new-" + std::to_string(getpid());
    // A leftover of a killed program of the same pid is ours to remove.
    (void)unlinkat(fd_, temporary.c_str(), 0);
    const int fd = open_file(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, error);
    if (fd < 0) return false;
    std::size_t done = 0;
    int failure = 0;
    while (done < content.size() && failure == 0) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR) failure = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    close(fd);
    if (failure == 0 && renameat(fd_, temporary.c_str(), fd_, name) != 0) failure = errno;
    if (failure != 0) {
        (void)unlinkat(fd_, temporary.c_str(), 0);
        error = "cannot write " + file(name) + ": " + write_failure(failure);
        return false;
    }
    return true;
}

bool MachineDirectory::remove_file(const char* name, std::string& error) const {
    if (unlinkat(fd_, name, 0) == 0 || errno == ENOENT) return true;
    error = "cannot remove " + file(name) + ": " + std::strerror(errno);
    return false;
}

}  // namespace sim
