// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace cv4900_sim {

namespace {

// Copies one machine file between two directories, trying a reflink first and then a copy of the
// data regions alone. copy_file() owns both descriptors and the clean-up; its helpers only report
// failure and leave the cause in errno.
constexpr std::size_t CHUNK_BYTES = 1 << 20;

bool copy_range(int in, int out, off_t begin, off_t end, std::vector<char>& buffer) {
    // Reads and writes name their offsets, so they do not depend on the file position that lseek()
    // moves in copy_sparse(). Short transfers go on from where they stopped; a source that ends
    // before `end` is a failure.
    for (off_t pos = begin; pos < end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(end - pos, static_cast<off_t>(buffer.size())));
        const ssize_t got = pread(in, buffer.data(), want, pos);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), pos + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        pos += got;
    }
    return true;
}

// Copies the data regions of `in` only; the size set at the end makes the
// rest holes. A filesystem without SEEK_DATA has the whole file as data.
bool copy_sparse(int in, int out, off_t size) {
    std::vector<char> buffer(CHUNK_BYTES);
    for (off_t pos = 0; pos < size;) {
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        off_t hole = data < 0 ? size : lseek(in, data, SEEK_HOLE);
        if (data < 0) data = pos;
        if (hole < 0) return false;
        if (!copy_range(in, out, data, hole, buffer)) return false;
        pos = hole;
    }
    return ftruncate(out, size) == 0;
}

}  // namespace

bool copy_file(const sim::MachineDirectory& from, const sim::MachineDirectory& to, const char* name,
               std::string& error) {
    const int in = from.open_file(name, O_RDONLY, error);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0) {
        error = "cannot read " + from.file(name) + ": " + std::strerror(errno);
        close(in);
        return false;
    }
    // O_EXCL refuses a name that exists, so the removal after a failed copy can only hit the file
    // created here.
    const int out = to.open_file(name, O_WRONLY | O_CREAT | O_EXCL, error);
    if (out < 0) {
        close(in);
        return false;
    }
    bool copied = ioctl(out, FICLONE, in) == 0;
    if (!copied) {
        errno = 0;  // a filesystem without reflinks is no failure
        copied = copy_sparse(in, out, st.st_size);
    }
    const bool ok = copied && fsync(out) == 0;
    if (!ok) {
        // The message is built before the removal and the closes, which could overwrite errno. An
        // errno of 0, as after an early end of file, is reported as EIO.
        error = "cannot copy " + from.file(name) + " to " + to.file(name) + ": " +
                sim::write_failure(errno != 0 ? errno : EIO);
        std::string ignored;
        (void)to.remove_file(name, ignored);
    }
    close(out);
    close(in);
    return ok;
}

}  // namespace cv4900_sim
