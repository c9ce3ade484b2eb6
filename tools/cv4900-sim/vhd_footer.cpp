// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/vhd_footer.h"

#include <cstring>

namespace cv4900_sim {

namespace {

// Builds and checks VHD footers through one pair of big-endian helpers, put and get, at the byte
// positions listed in Offset. Building fills a zeroed array field by field and stores the checksum
// last, since it depends on the other bytes. Reading tests the cookie, checksum, disk type and
// size in that order, stops at the first mismatch with a reason in error, and sets data_bytes only
// on success.
constexpr char COOKIE[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
constexpr std::uint32_t FEATURES_RESERVED = 2;
constexpr std::uint32_t FORMAT_VERSION = 0x00010000;
constexpr std::uint64_t NO_DATA_OFFSET = ~0ULL;
constexpr std::uint32_t DISK_FIXED = 2;
constexpr std::uint32_t DISK_DYNAMIC = 3;
constexpr std::uint32_t DISK_DIFFERENCING = 4;
// Seconds from 1970-01-01 to 2000-01-01, the footer's epoch.
constexpr std::int64_t EPOCH_2000 = 946684800;

// Unscoped, so that the positions serve directly as array indices and in sums such as GEOMETRY +
// 2.
enum Offset : std::size_t {
    FEATURES = 8,
    VERSION = 12,
    DATA_OFFSET = 16,
    TIMESTAMP = 24,
    CREATOR_APP = 28,
    CREATOR_VERSION = 32,
    CREATOR_OS = 36,
    ORIGINAL_SIZE = 40,
    CURRENT_SIZE = 48,
    GEOMETRY = 56,
    DISK_TYPE = 60,
    CHECKSUM = 64,
    UNIQUE_ID = 68,
};

// Fills from the last byte back, lowest byte first: 0x0102 in 2 bytes stores 02 at at + 1 and 01
// at at. Bits that do not fit in the given bytes are dropped.
void put(VhdFooter& f, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) f[at + static_cast<std::size_t>(i)] = value & 0xFF;
}

std::uint64_t get(const VhdFooter& f, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | f[at + static_cast<std::size_t>(i)];
    return value;
}

// The ones' complement of the sum of every byte but the checksum's own.
std::uint32_t checksum_of(const VhdFooter& f) {
    std::uint32_t sum = 0;
    // Leaving out bytes 64 to 67 gives the same result before and after the checksum is stored.
    // The other 508 bytes add up to at most 129540, so the sum cannot overflow.
    for (std::size_t i = 0; i < f.size(); ++i)
        if (i < CHECKSUM || i >= CHECKSUM + 4) sum += f[i];
    return ~sum;
}

}  // namespace

VhdFooter fixed_vhd_footer(std::uint64_t data_bytes, const VhdGeometry& geometry, std::int64_t unix_time,
                           const std::array<std::uint8_t, 16>& id) {
    VhdFooter f{};
    std::memcpy(f.data(), COOKIE, sizeof COOKIE);
    put(f, FEATURES, FEATURES_RESERVED, 4);
    put(f, VERSION, FORMAT_VERSION, 4);
    put(f, DATA_OFFSET, NO_DATA_OFFSET, 8);
    // Seconds since 2000 in 32 bits: a Unix time of 946684860 is stored as 60. A time before 2000
    // wraps to a large value.
    put(f, TIMESTAMP, static_cast<std::uint32_t>(unix_time - EPOCH_2000), 4);
    std::memcpy(f.data() + CREATOR_APP, "cv49", 4);
    put(f, CREATOR_VERSION, 0x00010000, 4);
    // The format knows two hosts, Windows and Macintosh; emulators write
    // the first whatever they run on.
    std::memcpy(f.data() + CREATOR_OS, "Wi2k", 4);
    // Both sizes count the disk's data only, without these 512 bytes, which is what
    // read_fixed_vhd_footer compares.
    put(f, ORIGINAL_SIZE, data_bytes, 8);
    put(f, CURRENT_SIZE, data_bytes, 8);
    put(f, GEOMETRY, static_cast<std::uint64_t>(geometry.cylinders), 2);
    put(f, GEOMETRY + 2, static_cast<std::uint64_t>(geometry.heads), 1);
    put(f, GEOMETRY + 3, static_cast<std::uint64_t>(geometry.sectors), 1);
    put(f, DISK_TYPE, DISK_FIXED, 4);
    std::memcpy(f.data() + UNIQUE_ID, id.data(), id.size());
    // Must come after every other field; a byte changed later would no longer match the sum.
    put(f, CHECKSUM, checksum_of(f), 4);
    return f;
}

bool has_vhd_cookie(const VhdFooter& footer) { return std::memcmp(footer.data(), COOKIE, sizeof COOKIE) == 0; }

bool read_fixed_vhd_footer(const VhdFooter& footer, std::uint64_t file_bytes, std::uint64_t& data_bytes,
                           std::string& error) {
    if (!has_vhd_cookie(footer)) {
        error = "it does not end with a VHD footer (no \"conectix\" there; a raw image needs --format raw)";
        return false;
    }
    const auto stored = static_cast<std::uint32_t>(get(footer, CHECKSUM, 4));
    // Tested before the type and size are read, so that a damaged footer is reported as such and
    // not as a wrong type or size.
    if (stored != checksum_of(footer)) {
        error = "its VHD footer is damaged (checksum " + std::to_string(stored) + ", the footer's bytes give " +
                std::to_string(checksum_of(footer)) + ")";
        return false;
    }
    // The two other known types get a message that names them and a way to convert; the general
    // message below is for the remaining values.
    const std::uint64_t type = get(footer, DISK_TYPE, 4);
    if (type == DISK_DYNAMIC || type == DISK_DIFFERENCING) {
        error = std::string("it is a ") + (type == DISK_DYNAMIC ? "dynamic" : "differencing") +
                " VHD; only a fixed one can be imported (qemu-img convert -O vpc -o subformat=fixed makes one)";
        return false;
    }
    if (type != DISK_FIXED) {
        error = "its VHD footer gives disk type " + std::to_string(type) + ", not a fixed disk (2)";
        return false;
    }
    const std::uint64_t size = get(footer, CURRENT_SIZE, 8);
    // file_bytes must be at least 512, as the subtraction is unsigned. A file of 1049088 bytes
    // must have a footer that gives 1048576.
    if (size != file_bytes - VHD_FOOTER_BYTES) {
        error = "its VHD footer gives " + std::to_string(size) + " bytes of data, but " +
                std::to_string(file_bytes - VHD_FOOTER_BYTES) + " lie before the footer";
        return false;
    }
    data_bytes = size;
    return true;
}

}  // namespace cv4900_sim
