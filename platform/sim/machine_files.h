// SPDX-License-Identifier: MIT
// The files of a machine directory, reached through one descriptor of the
// directory and never through a link: a machine directory another user can
// write to, or a link planted in it, must not make a program read or
// clobber a file outside it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class MachineDirectory {
public:
    MachineDirectory() = default;
    ~MachineDirectory();
    MachineDirectory(const MachineDirectory&) = delete;
    MachineDirectory& operator=(const MachineDirectory&) = delete;

    // What open does when `path` is not there: fails, or makes it with its
    // parents first.
    enum class IfMissing : std::uint8_t { Fail, Make };
    // Opens `path`. A directory that belongs to another user is refused,
    // unless this program runs as root.
    bool open(const std::string& path, IfMissing missing, std::string& error);
    // Opens the subdirectory `name` of an open directory, never a link: a
    // link or anything but a directory is refused with its name (errno
    // ENOENT when there is nothing of that name). What is made in it takes
    // the owner of `parent`, as everything made in a machine directory.
    bool open_inner(const MachineDirectory& parent, const char* name, std::string& error);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

    // Opens the regular file `name` with `flags` (O_CREAT and O_EXCL allowed),
    // refusing a link or anything but a plain file; a file this call
    // creates takes the directory's owner. Returns the descriptor, or -1
    // with the problem in `error` and errno kept.
    int open_file(const char* name, int flags, std::string& error) const;
    // Gives a file this program just created the directory's owner (when
    // running as root; otherwise it is already the owner's).
    void take_owner(int fd) const;
    // The same for the entry `name` this program just made (a directory).
    void take_owner(const char* name) const;
    // Reads the whole of the regular file `name`; a file of more than
    // `max_bytes` is refused (errno EFBIG), checked before and while reading.
    bool read_file(const char* name, std::string& content, std::string& error, std::size_t max_bytes = SIZE_MAX) const;
    // Replaces `name` with `content` through a new temporary file, flushed
    // to the disk before the rename, so a crash leaves the old or the new.
    bool replace_file(const char* name, const std::string& content, std::string& error) const;
    // Removes `name` if it is there; true when it is gone.
    bool remove_file(const char* name, std::string& error) const;

    // What is under `name`, never following a link; false when nothing is.
    bool stat_entry(const char* name, struct stat& st) const;
    // The names of the entries (not "." and "..").
    std::vector<std::string> entries() const;
    // Makes the directory `name`, given the directory's owner; false with
    // the problem, errno kept (EEXIST: something of that name is there).
    bool make_directory(const char* name, std::string& error) const;
    // Removes `name` if it is there and, when it is a directory, all it
    // holds, never following a link; true when it is gone.
    bool remove_tree(const char* name, std::string& error) const;
    // Renames the entry `from` to `to` in `target` (this directory or
    // another on the same filesystem).
    bool rename_entry(const char* from, const MachineDirectory& target, const char* to, std::string& error) const;
    // Flushes the directory's entries to the disk.
    bool sync(std::string& error) const;
    // The entry of this directory, or of a directory in it or one level
    // further down (a snapshot's files), that is the file or folder `st`
    // describes (same device and inode): its path, or empty when none is.
    std::string entry_for(const struct stat& st) const;

private:
    bool read_owner(const std::string& named, std::string& error);
    std::string entry_for(const struct stat& st, int depth) const;

    int fd_ = -1;
    std::string path_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Makes a write past the file-size limit fail with EFBIG instead of ending
// the program, for as long as the object lives.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction saved_ {};
};

// "the file-size limit" / "the filesystem is full" / strerror: why a write failed.
std::string write_failure(int error_number);

}  // namespace sim
