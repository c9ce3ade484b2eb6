// SPDX-License-Identifier: MIT
// The files of a machine directory, reached through one descriptor of the
// directory and never through a link: a machine directory another user can
// write to, or a link planted in it, must not make a program read or
// clobber a file outside it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace sim {

class MachineDirectory {
public:
    MachineDirectory() = default;
    ~MachineDirectory();
    MachineDirectory(const MachineDirectory&) = delete;
    MachineDirectory& operator=(const MachineDirectory&) = delete;

    // Opens `path` (made first, with its parents, when `create`). A
    // directory that belongs to another user is refused, unless this
    // program runs as root.
    bool open(const std::string& path, bool create, std::string& error);
    // Opens the subdirectory `name` of an open directory, never a link.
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
    // Reads the whole of the regular file `name`.
    bool read_file(const char* name, std::string& content, std::string& error) const;
    // Replaces `name` with `content` through a new temporary file, flushed
    // to the disk before the rename, so a crash leaves the old or the new.
    bool replace_file(const char* name, const std::string& content, std::string& error) const;
    // Removes `name` if it is there; true when it is gone.
    bool remove_file(const char* name, std::string& error) const;

private:
    bool read_owner(const std::string& named, std::string& error);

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
