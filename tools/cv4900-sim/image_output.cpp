// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/image_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/sim/machine_files.h"

namespace cv4900_sim {

namespace {

namespace fs = std::filesystem;

// Zeros are left as holes in this many bytes at a time.
constexpr std::size_t HOLE_BYTES = 4096;

// Device and inode together identify a file whatever name it is reached by, so a hard link or a
// path through a symbolic link still matches.
FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool is_machine_file(const struct stat& st, const std::vector<FileId>& machine_files) {
    return std::find(machine_files.begin(), machine_files.end(), id_of(st)) != machine_files.end();
}

std::string machine_file_refusal(const std::string& name) {
    return name + " is one of the machine's own files; give a file outside the machine";
}

bool all_zero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Walks the tree and collects the ids that open_output and open_input compare against. The list is
// a snapshot: a file made after the walk is not in it.
std::vector<FileId> machine_file_ids(const std::string& dir) {
    std::vector<FileId> ids;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Depth counts from 0 for entries directly in `dir`, so files up to two directories down
        // are collected, and a directory found at depth 2 is not entered.
        if (it.depth() >= 2) it.disable_recursion_pending();
        struct stat st {};
        // lstat does not follow links, so a link in the machine directory adds nothing to the
        // list.
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ids.push_back(id_of(st));
    }
    return ids;
}

// A `temporary_` still set here means commit did not get as far as the rename, so the partial file
// is removed. Standard output is not this object's to close.
OutputFile::~OutputFile() {
    if (fd_ >= 0 && !to_standard_output()) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

// The promise about the old file holds because nothing touches the final name before the rename in
// commit.
std::string OutputFile::failure(int error_number) const {
    std::string text = "cannot write " + name_ + ": " + sim::write_failure(error_number);
    if (!to_standard_output()) text += existed_ ? "; " + path_ + " is as it was" : "; nothing was written";
    return text;
}

// Loops because one call may take only part of the bytes. `size_` moves on only after all are out,
// so until then `size_ + done` is the file offset of the next byte. Standard output may be a pipe,
// which has no offsets, and is written in sequence.
bool OutputFile::write_at(const std::uint8_t* bytes, std::size_t size, std::string& error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = to_standard_output()
                              ? ::write(fd_, bytes + done, size - done)
                              : pwrite(fd_, bytes + done, size - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            error = failure(n == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += size;
    return true;
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t size, std::string& error) {
    if (to_standard_output()) return write_at(bytes, size, error);
    // The file is new, so what is not written reads as zeros: a block of
    // zeros is skipped, and each run of blocks that hold data goes out in
    // one write.
    auto block_at = [&](std::size_t at, std::uint64_t offset) {
        // Blocks are aligned to the file offset, not to the buffer: at offset 4608 the first block
        // is 4096 - 512 = 3584 bytes, and later ones are 4096 until the buffer runs out.
        return std::min<std::size_t>(HOLE_BYTES - offset % HOLE_BYTES, size - at);
    };
    std::size_t at = 0;
    while (at < size) {
        const std::size_t first = block_at(at, size_);
        if (all_zero(bytes + at, first)) {
            // Only the position advances. If the output ends in such a hole, the ftruncate in
            // commit gives the file its full length.
            size_ += first;
            at += first;
            continue;
        }
        std::size_t end = at + first;
        while (end < size) {
            // `size_` still stands at the file offset of `at`, since write_at has not run for this
            // stretch, hence the added distance.
            const std::size_t next = block_at(end, size_ + (end - at));
            if (all_zero(bytes + end, next)) break;
            end += next;
        }
        if (!write_at(bytes + at, end - at, error)) return false;
        at = end;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (to_standard_output()) return true;
    // The file ends where the last bytes written end, holes included.
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0 || fsync(fd_) != 0) {
        error = failure(errno);
        return false;
    }
    close(fd_);
    // Keeps the destructor from closing the descriptor a second time if the rename fails.
    fd_ = -1;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "cannot give " + path_ + " its name: " + std::strerror(errno) +
                (existed_ ? "; it is as it was" : "; nothing was written");
        return false;
    }
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    temporary_.clear();
    const std::string parent = fs::path(path_).parent_path().empty() ? "." : fs::path(path_).parent_path().string();
    // Syncing the directory makes the new name itself durable. The file is already in place, so a
    // failure here does not fail the commit.
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return true;
}

std::unique_ptr<OutputFile> open_output(const std::string& path, const std::vector<FileId>& machine_files,
                                        std::string& error) {
    std::unique_ptr<OutputFile> out(new OutputFile());
    struct stat st {};
    if (path == "-") {
        out->name_ = "standard output";
        // The shell may have redirected standard output into a machine file, which only the
        // descriptor can reveal.
        if (fstat(STDOUT_FILENO, &st) == 0 && is_machine_file(st, machine_files)) {
            error = "standard output is one of the machine's own files; give a file outside the machine";
            return nullptr;
        }
        out->fd_ = STDOUT_FILENO;
        // `path_` stays empty, which is how the other methods recognise standard output.
        return out;
    }
    out->name_ = path;
    out->path_ = path;
    if (lstat(path.c_str(), &st) == 0) {
        out->existed_ = true;
        struct stat target {};
        const bool link = S_ISLNK(st.st_mode);
        if (link && stat(path.c_str(), &target) == 0 && is_machine_file(target, machine_files)) {
            error = machine_file_refusal(path);
            return nullptr;
        }
        if (!link && !S_ISREG(st.st_mode)) {
            error = path + " is not a plain file";
            return nullptr;
        }
        if (!link && is_machine_file(st, machine_files)) {
            error = machine_file_refusal(path);
            return nullptr;
        }
    }
    const fs::path where(path);
    const std::string dir = where.parent_path().empty() ? "." : where.parent_path().string();
    // The temporary file shares the target's directory because rename cannot cross file systems:
    // out/a.img is built as out/.a.img.new- plus six characters that mkostemp fills in.
    std::string name = dir + "/." + where.filename().string() + ".new-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": cannot make a file in " + dir + ": " + std::strerror(errno);
        return nullptr;
    }
    // A new file gets the permissions any new file gets here.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644 instead of mkostemp's 0600.
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    out->fd_ = fd;
    out->temporary_ = name;
    return out;
}

bool same_output(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return a == b;
    struct stat sa {};
    struct stat sb {};
    // stat follows links, so two names for one existing file compare equal. If either cannot be
    // looked up, the resolved paths are compared instead.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return id_of(sa) == id_of(sb);
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

int open_input(const std::string& path, const std::vector<FileId>& machine_files, std::uint64_t& size,
               std::string& error) {
    // Not blocking: a named pipe is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The checks use the open descriptor, so the file examined is the one that will be read, even
    // if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || is_machine_file(st, machine_files)) {
        error = is_machine_file(st, machine_files) ? path + " is one of the machine's own files"
                                                   : path + " is not a plain file (copy it into one first)";
        close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    // The caller now owns the descriptor and has to close it.
    return fd;
}

}  // namespace cv4900_sim
