// SPDX-License-Identifier: MIT
// cv4900-rescue: images a drive through the board with commands that only
// read, the way GNU ddrescue images a disk, into an image file and a
// ddrescue mapfile. This header holds what the parts share: the drive's
// geometry and sector numbering, the statuses of a mapfile, and the map of
// the drive's sectors by status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rescue {

inline constexpr int SECTOR_BYTES = 512;

// ---------------------------------------------------------------------------
// Geometry and sector numbering
// ---------------------------------------------------------------------------

struct Geometry {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;  // per track, numbered 1..sectors

    std::uint64_t total_sectors() const {
        return static_cast<std::uint64_t>(cylinders) * static_cast<std::uint64_t>(heads) *
               static_cast<std::uint64_t>(sectors);
    }
    bool operator==(const Geometry&) const = default;
};

// "C,H,S", as --geometry takes it and the mapfile records it.
std::string geometry_text(const Geometry& geometry);
// Reads "C,H,S" (cylinders 1..65535, heads 1..16, sectors 1..255); false
// with a message for anything else.
bool parse_geometry(const std::string& text, Geometry& geometry, std::string& error);

// What the drive's answer to command 0xEC says about it. The board answers
// with its configuration block (words 0-9, the rest zero); an ATA disk
// answers the same opcode with its identify data, whose words 1, 3 and 6
// are its default cylinders, heads and sectors as well.
struct DriveIdentity {
    Geometry geometry;
    std::string source;             // "configuration block" or "identify data"
    std::uint64_t lba_sectors = 0;  // identify data: the sectors the disk holds by LBA, when it says
};
// False when the words give no usable geometry.
bool identify_drive(const std::uint16_t* words, DriveIdentity& identity);

// A sector's place on the drive; `sector` counts from 1, as the ID fields do.
struct Chs {
    int cylinder = 0;
    int head = 0;
    int sector = 1;
};

// The BIOS numbering every image and mapfile uses: logical sector
// (cylinder x heads + head) x sectors + sector - 1.
Chs chs_of(const Geometry& geometry, std::uint64_t lba);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Why a write failed, said plainly for the two a user can mend (a full
// disk, a file-size limit), else as the system says it.
std::string write_failure(int error_number);

// Writes all `size` bytes at `offset` (or, with offset -1, at the file
// position); false with errno set when the system refused part of it.
bool write_all(int fd, const void* data, std::size_t size, std::int64_t offset);

// The refusal, naming the path, when `path` is one of the files of the
// simulated machine the run is on, or would be made in one of its
// directories (the platform compares device and inode, so a link or
// another name for the file is caught too); empty otherwise, and always
// on real hardware. `opened` is the file once it is open, else -1.
std::string machine_file_refusal(const std::string& path, int opened);

// The image: the drive's sectors in BIOS order at their byte offsets.
class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens `path` for writing, creating it empty when it is missing. A
    // path that is not a plain file, or an image another rescue has open,
    // is refused.
    bool open(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

    // Writes `count` sectors from sector `lba` at their place. A stretch of
    // zero sectors where the file holds a hole, or has not yet reached, is
    // not written (the file only grows over it), so the image stays sparse
    // where the drive holds zeros.
    bool write_sectors(std::uint64_t lba, const std::uint8_t* data, std::uint64_t count, std::string& error);
    // Puts what was written on the disk; called before the mapfile says it is there.
    bool flush(std::string& error);
    // Makes the file at least `bytes` long, sparse.
    bool extend_to(std::uint64_t bytes, std::string& error);

private:
    bool is_hole(std::uint64_t offset, std::uint64_t bytes) const;

    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
    bool unflushed_ = false;
};

// ---------------------------------------------------------------------------
// Stopping
// ---------------------------------------------------------------------------

// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT ask the rescue to stop: it finishes
// the command under way, saves the mapfile and ends. A second signal ends
// it at once (the mapfile on the disk matches the image at every instant).
void install_stop_handlers();
// The signal that asked the rescue to stop, or 0.
int stop_requested();

// ---------------------------------------------------------------------------
// The map of the drive's sectors
// ---------------------------------------------------------------------------

// The status of a block in a ddrescue mapfile, as its character.
enum class Status : char {
    NonTried = '?',
    NonTrimmed = '*',  // failed in a read of many sectors, edges not yet tried one by one
    NonScraped = '/',  // inside a failed area, not yet read sector by sector
    BadSector = '-',
    Finished = '+',
};
inline constexpr Status ALL_STATUSES[] = {Status::NonTried, Status::NonTrimmed, Status::NonScraped, Status::BadSector,
                                          Status::Finished};

// `count` sectors from `first`, all of one status.
struct Block {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    Status status = Status::NonTried;

    std::uint64_t end() const { return first + count; }
    bool operator==(const Block&) const = default;
};

// Every sector of the drive with its status, as the fewest blocks: no two
// neighbours have the same status. Totals and areas per status are kept as
// blocks change, so the progress line costs nothing.
class BlockMap {
public:
    BlockMap() = default;
    explicit BlockMap(std::uint64_t sectors);

    std::uint64_t sectors() const { return sectors_; }
    Status status_of(std::uint64_t sector) const;
    // Gives `count` sectors from `first` the status (clipped to the drive).
    void set(std::uint64_t first, std::uint64_t count, Status status);

    // The first stretch of the status that ends after `from`, cut to begin
    // no earlier than `from`.
    std::optional<Block> next(std::uint64_t from, Status status) const;
    // The last stretch of the status that begins before `before`, cut to
    // end no later than `before`.
    std::optional<Block> previous(std::uint64_t before, Status status) const;

    std::uint64_t total(Status status) const { return totals_[index(status)]; }
    std::uint64_t areas(Status status) const { return areas_[index(status)]; }
    std::vector<Block> blocks() const;

private:
    static int index(Status status);
    void add(std::uint64_t first, std::uint64_t count, Status status);
    void remove(std::map<std::uint64_t, Block>::iterator it);
    void split_at(std::uint64_t sector);
    void merge_around(std::uint64_t first);

    std::uint64_t sectors_ = 0;
    std::map<std::uint64_t, Block> blocks_;  // by first sector
    std::uint64_t totals_[5] = {};
    std::uint64_t areas_[5] = {};
};

}  // namespace rescue
