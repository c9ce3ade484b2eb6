#include "platform/sim/media_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

std::size_t image_size(int cylinders, int heads) {
    return IMAGE_HEADER_BYTES + static_cast<std::size_t>(cylinders) * heads * sizeof(TrackRecord);
}

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A record no format could have written reads as a track without slots.
bool is_recorded(const TrackRecord& record) {
    return record.state == TRACK_RECORDED && record.slot_count <= MAX_SLOTS;
}

// Marks a damaged record while it is laid down, so it reads as damaged
// until the state byte makes it recorded.
constexpr std::uint8_t TRACK_DAMAGED = 0xFF;

// A program killed by a signal stops between two of its instructions, and
// every store it made before that point reaches the shared mapping. The
// compiler alone could move stores across one another, so each step that
// must land before the next ends with this barrier.
void step_barrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

MediaImage::LayDownHook lay_down_hook = nullptr;

void at_step(int step) {
    if (lay_down_hook != nullptr) lay_down_hook(step);
}

}  // namespace

MediaImage::~MediaImage() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
    if (!message_at_close_.empty()) std::fprintf(stderr, "%s\n", message_at_close_.c_str());
}

void MediaImage::set_lay_down_hook(LayDownHook hook) { lay_down_hook = hook; }

bool MediaImage::create(int fd, const std::string& path, int cylinders, int heads, int factory_sectors,
                        int factory_sector_bytes, std::string& error) {
    ImageHeader header{};
    std::memcpy(header.magic, IMAGE_MAGIC, sizeof header.magic);
    header.version = IMAGE_VERSION;
    header.header_bytes = IMAGE_HEADER_BYTES;
    header.cylinders = static_cast<std::uint32_t>(cylinders);
    header.heads = static_cast<std::uint32_t>(heads);
    header.max_slots = MAX_SLOTS;
    header.track_record_bytes = sizeof(TrackRecord);
    header.factory_sectors = static_cast<std::uint32_t>(factory_sectors);
    header.factory_sector_bytes = static_cast<std::uint32_t>(factory_sector_bytes);
    bool ok = pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
              ftruncate(fd, static_cast<off_t>(image_size(cylinders, heads))) == 0;
    if (!ok) error = system_error("cannot write", path);
    if (ok && fsync(fd) != 0) {
        error = system_error("cannot write", path);
        ok = false;
    }
    return ok;
}

bool MediaImage::open(int fd, const std::string& path, int cylinders, int heads, std::string& error) {
    struct stat st{};
    const std::size_t expected = image_size(cylinders, heads);
    if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != expected) {
        error = "the media image " + path + " does not match the drive in machine.toml (wrong size)";
        return false;
    }
    void* map = mmap(nullptr, expected, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = system_error("cannot map the media image", path);
        return false;
    }
    auto* header = static_cast<ImageHeader*>(map);
    if (std::memcmp(header->magic, IMAGE_MAGIC, sizeof header->magic) != 0 ||
        header->version != IMAGE_VERSION || header->track_record_bytes != sizeof(TrackRecord) ||
        header->cylinders != static_cast<std::uint32_t>(cylinders) ||
        header->heads != static_cast<std::uint32_t>(heads) || header->factory_sectors > MAX_SLOTS ||
        header->factory_sector_bytes > 0xFFFF) {
        munmap(map, expected);
        error = "the media image " + path + " is damaged or does not match machine.toml";
        return false;
    }
    base_ = static_cast<std::uint8_t*>(map);
    header_ = header;
    size_ = expected;
    // The caller keeps its descriptor; the image keeps one of its own for
    // reserving blocks and reading state bytes.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        error = system_error("cannot open the media image", path);
        munmap(map, expected);
        base_ = nullptr;
        header_ = nullptr;
        return false;
    }
    path_ = path;
    known_.assign(static_cast<std::size_t>(cylinders) * static_cast<std::size_t>(heads), Known::Nothing);

    factory_track_ = TrackRecord{};
    materialize(factory_track_);
    damaged_track_ = TrackRecord{};
    damaged_track_.state = TRACK_RECORDED;
    damaged_track_.sector_bytes = static_cast<std::uint16_t>(header_->factory_sector_bytes);
    return true;
}

void MediaImage::materialize(TrackRecord& record) const {
    static const std::uint8_t zero[ecc::DATA_BYTES] = {};
    const ecc::CheckBytes check = ecc::compute_check(zero);
    record.state = TRACK_RECORDED;
    record.slot_count = static_cast<std::uint8_t>(header_->factory_sectors);
    record.sector_bytes = static_cast<std::uint16_t>(header_->factory_sector_bytes);
    record.gap = 0;
    for (int k = 0; k < MAX_SLOTS; ++k) {
        SlotRecord& slot = record.slots[k];
        const bool laid_down = k < record.slot_count;
        slot.flag = 0;
        slot.sector = laid_down ? static_cast<std::uint8_t>(k + 1) : 0;
        std::memset(slot.data, 0, sizeof slot.data);
        std::memcpy(slot.check, check.data(), sizeof slot.check);
    }
}

const TrackRecord& MediaImage::track(int cylinder, int head) const {
    const std::size_t index = track_index(cylinder, head);
    if (known_[index] == Known::Nothing) known_[index] = look_at(index);
    if (known_[index] == Known::Factory) return factory_track_;
    const TrackRecord* record = record_at(index);
    if (!is_recorded(*record)) return damaged_track_;
    return *record;
}

// Reads the record's state byte from the file, which needs no blocks
// where the record has none.
MediaImage::Known MediaImage::look_at(std::size_t index) const {
    const off_t offset = static_cast<off_t>(IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    std::uint8_t state = 0;
    ssize_t n = 0;
    do {
        n = pread(fd_, &state, 1, offset);
    } while (n < 0 && errno == EINTR);
    return n == 1 && state == TRACK_FACTORY ? Known::Factory : Known::Recorded;
}

TrackRecord* MediaImage::track_for_write(int cylinder, int head) {
    const std::size_t index = track_index(cylinder, head);
    TrackRecord* record = record_at(index);
    if (!reserve(index)) return nullptr;
    if (!is_recorded(*record)) lay_down(*record, factory_track_);
    return record;
}

bool MediaImage::replace_track(int cylinder, int head, const TrackRecord& content) {
    const std::size_t index = track_index(cylinder, head);
    TrackRecord* record = record_at(index);
    if (!reserve(index)) return false;
    if (is_recorded(*record)) std::memcpy(record, &content, sizeof content);
    else lay_down(*record, content);
    return true;
}

// The image is sparse: a record never written has no blocks on the disk,
// and a store into the mapping there that the filesystem cannot back would
// kill the program (SIGBUS). Its blocks are reserved before the record is
// first changed in a run, so a full disk shows as a failed write instead.
bool MediaImage::reserve(std::size_t index) {
    if (known_[index] == Known::Reserved) return true;
    const off_t offset = static_cast<off_t>(IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    int result = 0;
    do {
        result = fallocate(fd_, 0, offset, sizeof(TrackRecord));
    } while (result != 0 && errno == EINTR);
    if (result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) result = write_back(index) ? 0 : -1;
    if (result != 0) {
        report_write_failure(errno);
        return false;
    }
    known_[index] = Known::Reserved;
    return true;
}

// Where the filesystem cannot reserve blocks, writing the record's bytes
// back as they are makes it allocate them without changing anything. A
// file-size limit then fails the write (EFBIG) rather than ending the
// program.
bool MediaImage::write_back(std::size_t index) {
    const off_t offset = static_cast<off_t>(IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    TrackRecord copy;
    const ssize_t read = pread(fd_, &copy, sizeof copy, offset);
    if (read != static_cast<ssize_t>(sizeof copy)) {
        if (read >= 0) errno = EIO;
        return false;
    }
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
    std::size_t done = 0;
    while (done < sizeof copy) {
        const ssize_t n = pwrite(fd_, bytes + done, sizeof copy - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int error_number = errno;
    sigaction(SIGXFSZ, &before, nullptr);
    errno = error_number;
    return done == sizeof copy;
}

// Copies `content` into a record that is not recorded, the state byte last:
// until then the record reads as it did (factory or damaged).
void MediaImage::lay_down(TrackRecord& record, const TrackRecord& content) {
    if (record.state != TRACK_FACTORY) {
        record.state = TRACK_DAMAGED;
        step_barrier();
    }
    at_step(0);
    std::memcpy(&record.slot_count, &content.slot_count, offsetof(TrackRecord, slots) - offsetof(TrackRecord, slot_count));
    step_barrier();
    for (int k = 0; k < MAX_SLOTS; ++k) {
        at_step(1 + k);
        std::memcpy(&record.slots[k], &content.slots[k], sizeof(SlotRecord));
        step_barrier();
    }
    at_step(LAY_DOWN_STEPS - 1);
    record.state = TRACK_RECORDED;
    step_barrier();
    at_step(LAY_DOWN_STEPS);
}

void MediaImage::report_write_failure(int error_number) {
    if (failure_reported_) return;
    failure_reported_ = true;
    const std::string message =
        error_number == ENOSPC
            ? "cv4900: the disk holding the machine " + std::filesystem::path(path_).parent_path().string() +
                  " is full; the write ended with write fault"
            : "cv4900: cannot write the media image " + path_ + ": " + std::strerror(error_number) +
                  "; the write ended with write fault";
    // A screen program owns the terminal until it ends; the message waits
    // for it there, and goes out at once anywhere else.
    if (isatty(STDERR_FILENO)) message_at_close_ = message;
    else std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace sim
