// SPDX-License-Identifier: MIT
// The image file: sectors written at their offsets, sparse where the drive
// holds zeros, flushed before the mapfile counts them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rescue/rescue.h"

namespace rescue {

namespace {

// Writes sectors into a locked plain file and leaves holes where whole sectors are zero.
// write_sectors splits its input into runs of zero and nonzero sectors, writes what it must and
// lets extend_to set the final length. size_ follows the file's length, and unflushed_ records
// changes until flush has put them on the disk. open has to succeed before the other methods are
// used.
bool zero_sector(const std::uint8_t* data) {
    static constexpr std::uint8_t ZEROS[SECTOR_BYTES] = {};
    return std::memcmp(data, ZEROS, SECTOR_BYTES) == 0;
}

}  // namespace

ImageFile::~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ImageFile::open(const std::string& path, std::string& error) {
    path_ = path;
    // O_CREAT is left out, so a missing file shows up as ENOENT and is made below under stricter
    // rules.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 && errno == ENOENT) {
        // A new image, never made through a link that points nowhere.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == EEXIST) {
            error = path + " is a link to a file that does not exist; name the image itself";
            return false;
        }
    }
    struct stat st {};
    const bool examined = fd_ >= 0 && ::fstat(fd_, &st) == 0;
    // A directory cannot be opened for writing and fails with EISDIR, so it gets the same message
    // as a device.
    if ((examined && !S_ISREG(st.st_mode)) || (!examined && errno == EISDIR)) {
        error = path + " is not a plain file (the image is written to a file, never to a device)";
        return false;
    }
    if (!examined) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The lock is not waited for, and it lasts as long as the descriptor stays open.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = path + " is in use by another rescue";
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// True when no byte of [offset, offset + bytes) has been written: the
// file has a hole there.
bool ImageFile::is_hole(std::uint64_t offset, std::uint64_t bytes) const {
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data from there to the end
    return static_cast<std::uint64_t>(data) >= offset + bytes;
}

bool ImageFile::write_sectors(std::uint64_t lba, const std::uint8_t* data, std::uint64_t count, std::string& error) {
    std::uint64_t i = 0;
    std::uint64_t grown_to = size_;
    while (i < count) {
        const bool zeros = zero_sector(data + i * SECTOR_BYTES);
        std::uint64_t j = i + 1;
        while (j < count && zero_sector(data + j * SECTOR_BYTES) == zeros) ++j;
        const std::uint64_t offset = (lba + i) * SECTOR_BYTES;
        const std::uint64_t bytes = (j - i) * SECTOR_BYTES;
        // Zeros past the end need no write: a later data write or extend_to leaves a hole there.
        // Inside the file, zeros are skipped only over an existing hole; elsewhere older data may
        // have to be overwritten.
        if (zeros && offset >= size_) {
            grown_to = std::max(grown_to, offset + bytes);
        } else if (!(zeros && offset + bytes <= size_ && is_hole(offset, bytes))) {
            if (!write_all(fd_, data + i * SECTOR_BYTES, bytes, static_cast<std::int64_t>(offset))) {
                error = "cannot write the image " + path_ + ": " + write_failure(errno);
                return false;
            }
            unflushed_ = true;
            size_ = std::max(size_, offset + bytes);
            grown_to = std::max(grown_to, size_);
        }
        i = j;
    }
    // Zeros at the end of the input have only raised grown_to. Two zero sectors added to a
    // 1024-byte image make it 2048 bytes long here.
    return extend_to(grown_to, error);
}

bool ImageFile::extend_to(std::uint64_t bytes, std::string& error) {
    // A shorter length is ignored, so ftruncate cannot cut off rescued data.
    if (bytes <= size_) return true;
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
        error = "cannot make the image " + path_ + " " + std::to_string(bytes) + " bytes long: " + write_failure(errno);
        return false;
    }
    size_ = bytes;
    unflushed_ = true;
    return true;
}

bool ImageFile::flush(std::string& error) {
    if (!unflushed_) return true;
    if (::fdatasync(fd_) != 0) {
        error = "cannot write the image " + path_ + " to the disk: " + write_failure(errno);
        // unflushed_ stays set on failure, so the next call tries again and does not report
        // success.
        return false;
    }
    unflushed_ = false;
    return true;
}

}  // namespace rescue
