// SPDX-License-Identifier: MIT
// The mapfile on disk: read with a bound, replaced in one step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rescue/mapfile.h"

namespace rescue {

std::string write_failure(int error_number) {
    switch (error_number) {
        case ENOSPC: return "the disk is full (" + std::string(std::strerror(error_number)) + ")";
        case EDQUOT: return "the disk quota is used up (" + std::string(std::strerror(error_number)) + ")";
        case EFBIG:
            return "the file may not grow that large (" + std::string(std::strerror(error_number)) + "; see ulimit -f)";
        default: return std::strerror(error_number);
    }
}

// A negative offset writes at the file position and moves it; any other uses pwrite, which leaves
// the file position alone.
bool write_all(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and callers build their message from errno, so
            // it is given a value here.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // The system may take only part of a request: if 1000 of 4096 bytes went out, the next
        // turn writes the other 3096 from where it stopped.
        p += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

bool read_mapfile(const std::string& path, const Geometry& geometry, RescueState& state, std::string& error) {
    const std::uint64_t sectors = geometry.total_sectors();
    struct stat st {};
    // lstat looks at the link itself, so a link is refused below, even one that points at nothing,
    // rather than taken for a missing mapfile.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        state = RescueState{};
        state.map = BlockMap(sectors);
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        error = path + " is a symbolic link; name the mapfile itself";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a plain file";
        return false;
    }
    // The path may change after lstat, so the opened file is checked again with fstat. O_NOFOLLOW
    // refuses a link put there meanwhile, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": " + std::strerror(fd < 0 ? errno : EINVAL);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Read to the bound and one byte beyond it, whatever the size says: the
    // file may grow while it is read.
    const std::uint64_t bound = max_mapfile_bytes(sectors);
    std::string text;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        // Tested after each chunk, so the text held in memory passes the bound by at most one
        // chunk.
        if (text.size() > bound) {
            error = path + " is larger than a mapfile of this drive can be (" + std::to_string(bound) + " bytes)";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    if (!parse_mapfile(text, geometry, state, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool save_mapfile(const std::string& path, const std::string& text, std::string& error) {
    // Staged in the same directory because rename works only within one file system. The process
    // number keeps two runs from staging under the same name.
    const std::string staged = path + ".new-" + std::to_string(::getpid());
    // O_EXCL makes the open fail if the name exists, so an existing file is never written into.
    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier run of the same process number that was killed
        // while writing; unlinking a link removes the link alone.
        ::unlink(staged.c_str());
        fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        error = "cannot write the mapfile beside " + path + ": " + write_failure(errno);
        return false;
    }
    // fsync has to come before the rename; otherwise a power loss could leave the new name on a
    // file whose data never reached the disk.
    const bool written = write_all(fd, text.data(), text.size(), -1) && ::fsync(fd) == 0;
    // Kept because close may overwrite errno before the message is built.
    const int write_errno = errno;
    // A failing close counts only when the writes succeeded; after a failed write the first error
    // is the one reported.
    if (::close(fd) != 0 && written) {
        error = "cannot write the mapfile " + path + ": " + write_failure(errno);
        ::unlink(staged.c_str());
        return false;
    }
    if (!written) {
        error = "cannot write the mapfile " + path + ": " + write_failure(write_errno);
        ::unlink(staged.c_str());
        return false;
    }
    // rename swaps the name in one step, so a reader finds the whole old file or the whole new
    // one.
    if (::rename(staged.c_str(), path.c_str()) != 0) {
        error = "cannot put the new mapfile in place of " + path + ": " + std::strerror(errno);
        ::unlink(staged.c_str());
        return false;
    }
    return true;
}

}  // namespace rescue
