// SPDX-License-Identifier: MIT
#include "platform/sim/machine_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

// An empty result means the directory is acceptable. Root may use a directory of any owner; other
// users only their own. `path` is the bare name for the first message, `named` the wording the
// caller wants at the head of the second.
std::string owner_problem(const std::string& named, const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    if (st.st_uid != geteuid() && geteuid() != 0)
        return named + " belongs to another user (uid " + std::to_string(st.st_uid) + "); refused";
    return {};
}

// The names in the directory open at `fd` (read through a descriptor of
// its own, so `fd` keeps its place).
std::vector<std::string> names_in(int fd) {
    // The names are collected before anything is done with them, so remove_entry can delete
    // entries without disturbing a directory scan in progress. A directory that cannot be opened
    // gives an empty list, the same as an empty one.
    std::vector<std::string> names;
    const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return names;
    // On success the stream owns `own` and closedir closes it; only when fdopendir fails must it
    // be closed by hand.
    DIR* entries = fdopendir(own);
    if (entries == nullptr) {
        close(own);
        return names;
    }
    while (const dirent* e = readdir(entries))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(entries);
    return names;
}

// A tree deeper than this is no machine's: its removal stops there.
constexpr int MAX_TREE_DEPTH = 8;

// Removes `name` in the directory open at `fd`, and all it holds when it is
// a directory, never following a link. errno tells why when it fails.
bool remove_entry(int fd, const char* name, int depth) {
    // Without AT_REMOVEDIR this removes a file or the link itself, never a link's target. An entry
    // that is already gone counts as removed.
    if (unlinkat(fd, name, 0) == 0 || errno == ENOENT) return true;
    // Linux answers EISDIR for a directory and POSIX names EPERM, so both lead on to the directory
    // case; any other error is final.
    if (errno != EISDIR && errno != EPERM) return false;
    const int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return false;
    // The entry named by the caller has depth 0, so directories at depths 0 to 7 are emptied and
    // one at depth 8 is refused with ELOOP, its contents untouched.
    bool emptied = depth < MAX_TREE_DEPTH;
    if (!emptied) errno = ELOOP;
    for (const std::string& entry : emptied ? names_in(inner) : std::vector<std::string>{})
        emptied = remove_entry(inner, entry.c_str(), depth + 1) && emptied;
    // close may change errno, which the caller turns into the message.
    const int saved = errno;
    close(inner);
    errno = saved;
    return emptied && (unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

std::string failure_text(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

}  // namespace

// The default action of SIGXFSZ ends the process; once it is ignored, write returns EFBIG, which
// write_failure puts into words. The disposition belongs to the whole process, so the former one
// is kept for the destructor to put back.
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

bool MachineDirectory::open(const std::string& path, IfMissing missing, std::string& error) {
    path_ = path;
    if (missing == IfMissing::Make) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) {
            error = "cannot create the machine directory " + path + ": " + ec.message();
            return false;
        }
    }
    // A link as the last part of `path` is followed here, unlike in open_inner; the owner check
    // then looks at the directory actually reached.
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
        // Saved first, because the fstatat below may overwrite errno.
        const int e = errno;
        struct stat st {};
        // With O_DIRECTORY and O_NOFOLLOW together a link can fail with ENOTDIR just as a plain
        // file does, so the entry itself is looked at to choose the message.
        const bool link = fstatat(parent.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        error = link           ? path_ + " is a symbolic link; refused (a machine's files must be its own)"
                : e == ENOTDIR ? path_ + " is not a directory; refused"
                               : failure_text("cannot open " + path_, e);
        errno = link ? ELOOP : e;
        return false;
    }
    if (!read_owner(path_, error)) return false;
    // read_owner has just stored the inner directory's own owner; the parent's replaces it, so
    // take_owner gives new files to the same owner at each level.
    uid_ = parent.uid_;
    gid_ = parent.gid_;
    return true;
}

// Reads who owns the directory just opened (`named` in messages), whom
// the files made in it are given, and refuses one of another user.
bool MachineDirectory::read_owner(const std::string& named, std::string& error) {
    // The open descriptor is examined rather than the path, so the answer holds for the directory
    // in use even if its name is given to another meanwhile.
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        error = "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    error = owner_problem(named, path_, st);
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
    // O_CREAT and O_EXCL are held back so that the first attempt opens only what exists, which
    // lets `created` tell whether this call made the file. O_NONBLOCK keeps the open from hanging
    // on a FIFO before its type can be checked.
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = (flags & O_EXCL) ? -1 : openat(fd_, name, base);
    bool created = false;
    // With O_CREAT alone, a missing file fails the first open with ENOENT and is made here. With
    // O_EXCL the first open is skipped. Should another program make the file in between, this open
    // fails with EEXIST instead of taking that file over.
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
    // Non-blocking mode was needed only until the type was known; the caller gets an ordinary
    // descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool MachineDirectory::read_file(const char* name, std::string& content, std::string& error,
                                 std::size_t max_bytes) const {
    const int fd = open_file(name, O_RDONLY, error);
    if (fd < 0) return false;
    content.clear();
    // Closes the descriptor before setting errno, so that close cannot overwrite EFBIG.
    auto too_large = [&] {
        error = file(name) + " holds more than " + std::to_string(max_bytes) + " bytes, the most it may; refused";
        close(fd);
        errno = EFBIG;
        return false;
    };
    struct stat st {};
    // Spares reading a file already known to be too large; the check in the loop still covers one
    // that grows while it is read.
    if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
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
        // The content never exceeds `max_bytes`, so the subtraction cannot wrap, even at SIZE_MAX.
        // With a limit of 100000 and 65536 bytes held, 34464 more are accepted and 34465 are
        // refused.
        if (static_cast<std::size_t>(n) > max_bytes - content.size()) return too_large();
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool MachineDirectory::replace_file(const char* name, const std::string& content, std::string& error) const {
    // The temporary file lies in the same directory, so the rename stays within one filesystem and
    // swaps the file in one step.
    const std::string temporary = std::string(name) + ".new-" + std::to_string(getpid());
    // A leftover of a killed program of the same pid is ours to remove.
    (void)unlinkat(fd_, temporary.c_str(), 0);
    const int fd = open_file(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, error);
    if (fd < 0) return false;
    std::size_t done = 0;
    int failure = 0;
    // write may take only part of the data, so `done` moves on by what was taken; an interrupted
    // call leaves `failure` at 0 and is tried again.
    while (done < content.size() && failure == 0) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR) failure = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    close(fd);
    // Reached with no failure only when the content is on the disk; renaming earlier could leave a
    // short file under `name` after a crash. The new directory entry itself is flushed by sync,
    // not here.
    if (failure == 0 && renameat(fd_, temporary.c_str(), fd_, name) != 0) failure = errno;
    if (failure != 0) {
        (void)unlinkat(fd_, temporary.c_str(), 0);
        error = "cannot write " + file(name) + ": " + write_failure(failure);
        return false;
    }
    return true;
}

bool MachineDirectory::remove_file(const char* name, std::string& error) const {
    // Flag 0 makes this fail on a directory; remove_tree handles those.
    if (unlinkat(fd_, name, 0) == 0 || errno == ENOENT) return true;
    error = "cannot remove " + file(name) + ": " + std::strerror(errno);
    return false;
}

bool MachineDirectory::stat_entry(const char* name, struct stat& st) const {
    return fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> MachineDirectory::entries() const { return names_in(fd_); }

bool MachineDirectory::make_directory(const char* name, std::string& error) const {
    if (mkdirat(fd_, name, 0755) != 0) {
        const int e = errno;
        error = "cannot create " + file(name) + ": " + write_failure(e);
        errno = e;
        return false;
    }
    // mkdirat fails when the name exists, so only a directory made by this call changes owner.
    take_owner(name);
    return true;
}

bool MachineDirectory::remove_tree(const char* name, std::string& error) const {
    if (remove_entry(fd_, name, 0)) return true;
    error = failure_text("cannot remove " + file(name), errno);
    return false;
}

bool MachineDirectory::rename_entry(const char* from, const MachineDirectory& target, const char* to,
                                    std::string& error) const {
    // A file already named `to` is replaced. A target on another filesystem fails with EXDEV, as
    // nothing is copied.
    if (renameat(fd_, from, target.fd(), to) == 0) return true;
    const int e = errno;
    error = failure_text("cannot rename " + file(from) + " to " + target.file(to), e);
    errno = e;
    return false;
}

bool MachineDirectory::sync(std::string& error) const {
    if (fsync(fd_) == 0) return true;
    error = "cannot write " + path_ + ": " + write_failure(errno);
    return false;
}

std::string MachineDirectory::entry_for(const struct stat& st) const { return entry_for(st, 0); }

std::string MachineDirectory::entry_for(const struct stat& wanted, int depth) const {
    // Depth 0 is this directory, and directories are entered down to depth 2: "a/b/c" can be
    // found, "a/b/c/d" cannot. The search goes into each directory before the next name, and the
    // first match ends it.
    for (const std::string& name : entries()) {
        struct stat st {};
        if (!stat_entry(name.c_str(), st)) continue;
        if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino)
            return file(name.c_str());
        if (!S_ISDIR(st.st_mode) || depth >= 2) continue;
        MachineDirectory inner;
        std::string ignored;
        // The members are set directly, without open_inner's owner check; `inner` is only
        // searched, and its destructor closes the descriptor at the end of each round.
        inner.path_ = file(name.c_str());
        inner.fd_ = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A directory that has vanished, become a link or cannot be read is passed over, and the
        // search goes on.
        if (inner.fd_ < 0) continue;
        if (std::string found = inner.entry_for(wanted, depth + 1); !found.empty()) return found;
    }
    return {};
}

}  // namespace sim
