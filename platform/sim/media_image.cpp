#include "platform/sim/media_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::size_t image_size(int cylinders, int heads) {
    return IMAGE_HEADER_BYTES + static_cast<std::size_t>(cylinders) * heads * sizeof(TrackRecord);
}

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

MediaImage::~MediaImage() {
    if (base_ != nullptr) munmap(base_, size_);
}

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
    const std::size_t index = static_cast<std::size_t>(cylinder) * header_->heads + static_cast<std::size_t>(head);
    const auto* record = reinterpret_cast<const TrackRecord*>(base_ + IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    if (record->state == TRACK_FACTORY) return factory_track_;
    // A record no format could have written reads as a track without slots.
    if (record->state != TRACK_RECORDED || record->slot_count > MAX_SLOTS) return damaged_track_;
    return *record;
}

TrackRecord& MediaImage::track_for_write(int cylinder, int head) {
    const std::size_t index = static_cast<std::size_t>(cylinder) * header_->heads + static_cast<std::size_t>(head);
    auto* record = reinterpret_cast<TrackRecord*>(base_ + IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    if (record->state != TRACK_RECORDED || record->slot_count > MAX_SLOTS) materialize(*record);
    return *record;
}

}  // namespace sim
