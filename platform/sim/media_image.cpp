// SPDX-License-Identifier: MIT
#include "platform/sim/media_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace sim {

namespace {

constexpr std::size_t ENTRIES_PER_PAGE = TABLE_PAGE_BYTES / sizeof(TrackEntry);
// How many records a pass reads or changes through the mapping before the
// pages behind them are given back: some 4.6 MiB of records. A pass that
// goes to and fro between a few neighbouring tracks keeps them.
constexpr std::size_t DROP_AFTER_RECORDS = 256;
// How many pages of the table get their blocks at once when the first of
// them is changed: 128 KiB, the entries of 1024 tracks.
constexpr std::size_t TABLE_PAGES_RESERVED_AT_ONCE = 32;

std::size_t track_count(int cylinders, int heads) {
    return static_cast<std::size_t>(cylinders) * static_cast<std::size_t>(heads);
}

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A record no format could have written reads as a track without slots.
bool is_recorded(const TrackRecord& record) { return record.state == TRACK_RECORDED && record.slot_count <= MAX_SLOTS; }

// An entry no format could have written reads as a track without slots.
bool is_valid(const TrackEntry& entry) {
    return entry.state == ENTRY_SEE_RECORD || (entry.state == ENTRY_ZERO_FORMAT && entry.slot_count <= MAX_SLOTS);
}

// Marks a damaged record while it is laid down, so it reads as damaged
// until the state byte makes it recorded.
constexpr std::uint8_t TRACK_DAMAGED = 0xFF;

MediaImage::LayDownHook lay_down_hook = nullptr;

void at_step(int step) {
    if (lay_down_hook != nullptr) lay_down_hook(step);
}

}  // namespace

MediaImage::~MediaImage() {
    if (base_ != nullptr) munmap(base_, size_);
    if (table_map_ != nullptr) munmap(table_map_, table_map_bytes_);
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
    header.table_entry_bytes = sizeof(TrackEntry);
    header.table_offset = table_offset_for(cylinders, heads);
    bool ok = pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
              ftruncate(fd, static_cast<off_t>(image_bytes(cylinders, heads))) == 0;
    if (!ok) error = system_error("cannot write", path);
    if (ok && fsync(fd) != 0) {
        error = system_error("cannot write", path);
        ok = false;
    }
    return ok;
}

bool MediaImage::open(int fd, const std::string& path, int cylinders, int heads, std::string& error, Access access) {
    const bool writable = access == Access::ReadWrite;
    const std::size_t tracks = track_count(cylinders, heads);
    ImageHeader header{};
    struct stat st {};
    if (fstat(fd, &st) != 0 || pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        error = "the media image " + path + " does not match the drive in machine.toml (wrong size)";
        return false;
    }
    // An image of version 1 ends with its last record.
    const bool with_table = header.version != IMAGE_VERSION_WITHOUT_TABLE;
    const std::size_t expected = with_table ? image_bytes(cylinders, heads) : records_end_for(cylinders, heads);
    if (static_cast<std::size_t>(st.st_size) != expected) {
        error = "the media image " + path + " does not match the drive in machine.toml (wrong size)";
        return false;
    }
    const bool table_matches = with_table ? header.table_entry_bytes == sizeof(TrackEntry) &&
                                                header.table_offset == table_offset_for(cylinders, heads)
                                          : header.table_entry_bytes == 0 && header.table_offset == 0;
    if (std::memcmp(header.magic, IMAGE_MAGIC, sizeof header.magic) != 0 ||
        (header.version != IMAGE_VERSION && header.version != IMAGE_VERSION_WITHOUT_TABLE) || !table_matches ||
        header.track_record_bytes != sizeof(TrackRecord) || header.cylinders != static_cast<std::uint32_t>(cylinders) ||
        header.heads != static_cast<std::uint32_t>(heads) || header.factory_sectors > MAX_SLOTS ||
        header.factory_sector_bytes > 0xFFFF) {
        error = "the media image " + path + " is damaged or does not match machine.toml";
        return false;
    }
    // The table is read and written through the file; only the header and
    // the records are mapped.
    const std::size_t mapped = records_end_for(cylinders, heads);
    void* map = mmap(nullptr, mapped, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = system_error("cannot map the media image", path);
        return false;
    }
    // A command touches one sector of one record at a time: reading ahead
    // would page in records nobody asked for. Advice only; nothing depends
    // on it being taken.
    (void)madvise(map, mapped, MADV_RANDOM);
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // The caller keeps its descriptor; the image keeps one of its own for
    // reserving blocks, reading state bytes and the table.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        error = system_error("cannot open the media image", path);
        munmap(map, mapped);
        return false;
    }
    writable_ = writable;
    base_ = static_cast<std::uint8_t*>(map);
    header_ = static_cast<ImageHeader*>(map);
    size_ = mapped;
    path_ = path;
    known_.assign(tracks, Known::Nothing);
    hole_begin_ = hole_end_ = 0;
    data_begin_ = data_end_ = 0;
    ++slot_changes_;  // whatever was learnt of another mapping's tracks
    last_mapped_ = SIZE_MAX;
    mapped_since_drop_ = 0;
    mapped_low_ = SIZE_MAX;
    mapped_high_ = 0;
    const long page = sysconf(_SC_PAGESIZE);
    page_bytes_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
    table_offset_ = with_table ? static_cast<off_t>(header.table_offset) : 0;
    if (with_table) {
        const std::size_t pages = (tracks + ENTRIES_PER_PAGE - 1) / ENTRIES_PER_PAGE;
        entry_pages_.clear();
        entry_pages_.resize(pages);
        entry_page_read_.assign(pages, false);
        table_pages_.assign(pages, TablePage::Unknown);
        if (writable) map_table(tracks);
    }

    factory_track_ = TrackRecord{};
    materialize(factory_track_);
    format_content_ = factory_track_;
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

// The track of a record other than a factory one known as such.
TrackView MediaImage::track_at(std::size_t index) const {
    switch (known(index)) {
        case Known::Factory: return TrackView(factory_track_, true);
        case Known::Entry: return TrackView(entry(index), factory_track_);
        case Known::DamagedEntry: return TrackView(damaged_track_);
        default: break;
    }
    note_mapped(index);
    const TrackRecord* record = record_at(index);
    if (!is_recorded(*record)) return TrackView(damaged_track_);
    return TrackView(*record);
}

// Counts a record reached through the mapping; once DROP_AFTER_RECORDS
// others were reached, spread over at least as many records, the pages of
// those reached before go back.
void MediaImage::note_mapped(std::size_t index) const {
    if (index == last_mapped_) return;
    last_mapped_ = index;
    mapped_low_ = std::min(mapped_low_, index);
    mapped_high_ = std::max(mapped_high_, index);
    if (++mapped_since_drop_ >= DROP_AFTER_RECORDS && mapped_high_ - mapped_low_ >= DROP_AFTER_RECORDS)
        drop_mapped(index);
}

// Gives back the mapped pages of the records reached since the last drop,
// but those of `keep`, still in use. The mapping is shared: what was
// stored through it stays in the file, and a later access finds it again.
void MediaImage::drop_mapped(std::size_t keep) const {
    const auto down = [this](std::size_t offset) { return offset / page_bytes_ * page_bytes_; };
    const auto up = [this, &down](std::size_t offset) { return std::min(size_, down(offset + page_bytes_ - 1)); };
    const std::size_t keep_begin = down(static_cast<std::size_t>(record_offset(keep)));
    const std::size_t keep_end = up(static_cast<std::size_t>(record_offset(keep + 1)));
    const auto drop = [this](std::size_t begin, std::size_t end) {
        if (begin < end) madvise(base_ + begin, end - begin, MADV_DONTNEED);
    };
    if (mapped_low_ < keep) drop(down(static_cast<std::size_t>(record_offset(mapped_low_))), keep_begin);
    if (mapped_high_ > keep) drop(keep_end, up(static_cast<std::size_t>(record_offset(mapped_high_ + 1))));
    mapped_since_drop_ = 0;
    mapped_low_ = mapped_high_ = keep;
}

// The track's entry, from the copy of the table; the page of entries it
// lies in is read from the file the first time. A page that cannot be read
// counts as entries that send every track to its record.
const TrackEntry& MediaImage::entry(std::size_t index) const {
    static const TrackEntry see_record{};
    if (table_page_mapped(index)) return *table_entry_at(index);
    const std::size_t page = index / ENTRIES_PER_PAGE;
    if (!entry_page_read_[page]) {
        entry_page_read_[page] = true;
        const std::size_t first = page * ENTRIES_PER_PAGE;
        const std::size_t size = std::min(ENTRIES_PER_PAGE, known_.size() - first) * sizeof(TrackEntry);
        auto read = std::make_unique<EntryPage>();
        ssize_t n = 0;
        do { n = pread(fd_, read->data(), size, entry_offset(first)); } while (n < 0 && errno == EINTR);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(read->data());
        if (n > 0 && std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; }))
            entry_pages_[page] = std::move(read);
    }
    const std::unique_ptr<EntryPage>& kept = entry_pages_[page];
    return kept ? (*kept)[index % ENTRIES_PER_PAGE] : see_record;
}

MediaImage::EntryPage& MediaImage::page_for_change(std::size_t index) {
    (void)entry(index);
    std::unique_ptr<EntryPage>& kept = entry_pages_[index / ENTRIES_PER_PAGE];
    if (!kept) kept = std::make_unique<EntryPage>();
    return *kept;
}

MediaImage::Known MediaImage::known(std::size_t index) const {
    if (known_[index] == Known::Nothing) known_[index] = look_at(index);
    return known_[index];
}

// Finds the record's state byte in a hole of the file (the filesystem says
// where its holes are without reading them), or else reads it from the
// file; neither needs blocks where the record has none. Where the file has
// its blocks, the state bytes of the records there are read through the
// mapping, so a scan of a recorded drive asks the file once a stretch.
MediaImage::Known MediaImage::look_at(std::size_t index) const {
    if (table_offset_ != 0) {
        const TrackEntry& e = entry(index);
        if (!is_valid(e)) return Known::DamagedEntry;
        if (e.state == ENTRY_ZERO_FORMAT) return Known::Entry;
    }
    const off_t offset = record_offset(index);
    if (offset >= hole_begin_ && offset < hole_end_) return Known::Factory;
    if (offset >= data_begin_ && offset < data_end_)
        return base_[offset] == TRACK_FACTORY ? Known::Factory : Known::Recorded;
    const off_t data = lseek(fd_, offset, SEEK_DATA);
    if (data > offset || (data < 0 && errno == ENXIO)) {
        hole_begin_ = offset;
        hole_end_ = data > offset ? data : static_cast<off_t>(size_);
        return Known::Factory;
    }
    if (data == offset) {
        const off_t hole = lseek(fd_, offset, SEEK_HOLE);
        if (hole > offset) {
            data_begin_ = offset;
            data_end_ = std::min(hole, static_cast<off_t>(size_));
        }
    }
    std::uint8_t state = 0;
    ssize_t n = 0;
    do { n = pread(fd_, &state, 1, offset); } while (n < 0 && errno == EINTR);
    return n == 1 && state == TRACK_FACTORY ? Known::Factory : Known::Recorded;
}

// Whether the record holds the track's format, laid down; a factory
// record, or one an entry hides, is not looked at.
bool MediaImage::recorded(std::size_t index) const {
    switch (known(index)) {
        case Known::Factory:
        case Known::Entry:
        case Known::DamagedEntry: return false;
        default: return is_recorded(*record_at(index));
    }
}

TrackRecord* MediaImage::track_for_write(int cylinder, int head) {
    if (!writable_) return nullptr;
    ++bytes_changes_;
    const std::size_t index = track_index(cylinder, head);
    bool ready = false;
    if (recorded(index)) {
        ready = reserve(index);
    } else if (known(index) == Known::Entry) {
        const TrackEntry& e = entry(index);
        set_format_content(e.slot_count, e.sector_bytes, e.gap, e.ids);
        ready = lay_down(index, format_content_);
    } else {
        ready = lay_down(index, factory_track_);
    }
    if (!ready) return nullptr;
    note_mapped(index);
    return record_at(index);
}

bool MediaImage::format_track(int cylinder, int head, const TrackFormat& format) {
    if (!writable_) return false;
    const std::size_t index = track_index(cylinder, head);
    ++slot_changes_;
    if (table_offset_ != 0) return put_entry(index, format);
    set_format_content(format.slot_count, format.sector_bytes, format.gap, format.ids);
    return put_record(index, format_content_);
}

namespace {

void store(SlotRecord& slot, const MediaImage::SlotContent& content) {
    std::memcpy(slot.data, content.data, ecc::DATA_BYTES);
    std::memcpy(slot.check, content.check, ecc::CHECK_BYTES);
}

}  // namespace

bool MediaImage::write_slots(int cylinder, int head, std::span<const SlotContent> slots) {
    ++bytes_changes_;
    const std::size_t index = track_index(cylinder, head);
    const TrackView view = track(cylinder, head);
    for (const SlotContent& s : slots)
        if (s.slot < 0 || s.slot >= view.slot_count()) return false;
    if (recorded(index)) {
        if (!reserve(index)) return false;
        note_mapped(index);
        TrackRecord* record = record_at(index);
        for (const SlotContent& s : slots) store(record->slots[s.slot], s);
        return true;
    }
    // The track as it reads now, every slot zeros with their check bytes,
    // then the new contents: laid down at once, the state byte last.
    TrackRecord content = factory_track_;
    content.slot_count = static_cast<std::uint8_t>(view.slot_count());
    content.sector_bytes = static_cast<std::uint16_t>(view.sector_bytes());
    content.gap = static_cast<std::uint8_t>(view.gap());
    for (int k = 0; k < MAX_SLOTS; ++k) {
        const bool laid_down = k < view.slot_count();
        content.slots[k].flag = laid_down ? view.flag(k) : 0;
        content.slots[k].sector = laid_down ? view.sector(k) : 0;
    }
    for (const SlotContent& s : slots) store(content.slots[s.slot], s);
    return lay_down(index, content);
}

bool MediaImage::reserve_records(std::size_t first, std::size_t count) {
    int result = 0;
    do {
        result = fallocate(fd_, 0, record_offset(first), static_cast<off_t>(count * sizeof(TrackRecord)));
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// The new format's record: its slots read as zeros, so only the format
// fields and the ID fields change from one format to the next.
void MediaImage::set_format_content(int slot_count, int sector_bytes, int gap, const std::uint8_t* ids) {
    TrackRecord& content = format_content_;
    content.slot_count = static_cast<std::uint8_t>(slot_count);
    content.sector_bytes = static_cast<std::uint16_t>(sector_bytes);
    content.gap = static_cast<std::uint8_t>(gap);
    for (int k = 0; k < MAX_SLOTS; ++k) {
        const bool laid_down = k < slot_count;
        content.slots[k].flag = laid_down ? ids[2 * k] : 0;
        content.slots[k].sector = laid_down ? ids[2 * k + 1] : 0;
    }
}

// The table is mapped writable from the page that holds its start. Without
// the mapping every entry is written with pwrite.
void MediaImage::map_table(std::size_t tracks) {
    const auto start = static_cast<std::size_t>(table_offset_) / page_bytes_ * page_bytes_;
    const std::size_t lead = static_cast<std::size_t>(table_offset_) - start;
    const std::size_t bytes = lead + tracks * sizeof(TrackEntry);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(start));
    if (map == MAP_FAILED) return;
    // As for the records: bringing in a page of the table reads no other.
    (void)madvise(map, bytes, MADV_RANDOM);
    table_map_ = static_cast<std::uint8_t*>(map);
    table_map_bytes_ = bytes;
    table_map_lead_ = lead;
}

// The pages of the table from `first_page` on, `pages` of them, given
// their blocks and brought in writable; false, with nothing reserved for
// them here, where the disk has no room (or the filesystem cannot reserve).
bool MediaImage::reserve_table_pages(std::size_t first_page, std::size_t pages) {
    const std::size_t first = first_page * ENTRIES_PER_PAGE;
    const std::size_t bytes = std::min(pages * ENTRIES_PER_PAGE, known_.size() - first) * sizeof(TrackEntry);
    int result = 0;
    do {
        result = fallocate(fd_, 0, entry_offset(first), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    // Advice: the pages come in with one call rather than a fault each. A
    // page it misses comes in at its first store, its blocks reserved.
    const auto address = reinterpret_cast<std::uintptr_t>(table_map_ + table_map_lead_ + first * sizeof(TrackEntry));
    const std::uintptr_t begin = (address + page_bytes_ - 1) / page_bytes_ * page_bytes_;
    const std::uintptr_t end = (address + bytes) / page_bytes_ * page_bytes_;
    if (begin < end) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    std::fill_n(table_pages_.begin() + static_cast<std::ptrdiff_t>(first_page), pages, TablePage::Reserved);
    return true;
}

// Whether a write that ends at `end` goes past the file-size limit
// (`ulimit -f`): such an entry is written with pwrite, which the limit
// refuses as it refuses any write past it, rather than stored through the
// mapping, which it does not see.
bool MediaImage::writes_limited_beyond(off_t end) const {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    return static_cast<rlim_t>(end) > limit.rlim_cur;
}

// The track's entry in the mapping, once the page of the table it lies in
// has its blocks: a store there then needs no room the disk may not have.
// The pages are reserved some at a time (a format goes through the table
// in order), else the one page alone. Null where its blocks cannot be
// reserved: the entry is then written with pwrite, which fails cleanly on a
// full disk.
TrackEntry* MediaImage::mapped_entry(std::size_t index) {
    if (table_map_ == nullptr) return nullptr;
    const std::size_t page = index / ENTRIES_PER_PAGE;
    if (table_pages_[page] == TablePage::Unknown && writes_limited_beyond(entry_offset((page + 1) * ENTRIES_PER_PAGE)))
        table_pages_[page] = TablePage::WriteOnly;
    if (table_pages_[page] == TablePage::Unknown) {
        const std::size_t first = page / TABLE_PAGES_RESERVED_AT_ONCE * TABLE_PAGES_RESERVED_AT_ONCE;
        const std::size_t pages = std::min(TABLE_PAGES_RESERVED_AT_ONCE, table_pages_.size() - first);
        if (!reserve_table_pages(first, pages) && !reserve_table_pages(page, 1))
            table_pages_[page] = TablePage::WriteOnly;
    }
    return table_pages_[page] == TablePage::Reserved ? table_entry_at(index) : nullptr;
}

// The format goes into the track's entry so that a program killed at any
// moment leaves the entry as it was or as it is meant to be; from then on
// the record, whatever it holds, is not read. An entry that sends its track
// to the record takes the new fields through the mapping and then, in one
// store, the state byte that makes them count; any other entry is written
// whole in one write within a page. An entry that already holds the format
// is left as it is.
bool MediaImage::put_entry(std::size_t index, const TrackFormat& format) {
    TrackEntry e{};
    e.state = ENTRY_ZERO_FORMAT;
    e.slot_count = static_cast<std::uint8_t>(format.slot_count);
    e.sector_bytes = static_cast<std::uint16_t>(format.sector_bytes);
    e.gap = static_cast<std::uint8_t>(format.gap);
    std::memcpy(e.ids, format.ids, 2 * static_cast<std::size_t>(format.slot_count));
    TrackEntry* mapped = mapped_entry(index);
    if (mapped == nullptr) {
        EntryPage& page = page_for_change(index);
        if (!write_at(entry_offset(index), &e, sizeof e)) {
            report_write_failure(errno);
            return false;
        }
        page[index % ENTRIES_PER_PAGE] = e;
    } else if (std::memcmp(mapped, &e, sizeof e) == 0) {
        // Already there.
    } else if (mapped->state == ENTRY_SEE_RECORD) {
        auto* to = reinterpret_cast<std::uint8_t*>(mapped);
        const auto* from = reinterpret_cast<const std::uint8_t*>(&e);
        std::memcpy(to + 1, from + 1, sizeof e - 1);
        std::atomic_ref<std::uint8_t>(mapped->state).store(ENTRY_ZERO_FORMAT, std::memory_order_release);
    } else if (!write_at(entry_offset(index), &e, sizeof e)) {
        report_write_failure(errno);
        return false;
    }
    known_[index] = Known::Entry;
    return true;
}

// A recorded record is rewritten in place once its blocks are reserved;
// any other is laid down.
bool MediaImage::put_record(std::size_t index, const TrackRecord& content) {
    if (!recorded(index)) return lay_down(index, content);
    if (!reserve(index)) return false;
    if (!write_at(record_offset(index), &content, sizeof content)) {
        report_write_failure(errno);
        return false;
    }
    return true;
}

// The image is sparse: a record never written has no blocks on the disk,
// and a store into the mapping there that the filesystem cannot back would
// kill the program (SIGBUS). Its blocks are reserved before the record is
// first changed in a run, so a full disk shows as a failed write instead.
bool MediaImage::reserve(std::size_t index) {
    if (known_[index] == Known::Reserved) return true;
    const off_t offset = record_offset(index);
    int result = 0;
    do { result = fallocate(fd_, 0, offset, sizeof(TrackRecord)); } while (result != 0 && errno == EINTR);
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
    const off_t offset = record_offset(index);
    TrackRecord copy;
    const ssize_t read = pread(fd_, &copy, sizeof copy, offset);
    if (read != static_cast<ssize_t>(sizeof copy)) {
        if (read >= 0) errno = EIO;
        return false;
    }
    struct sigaction ignore {};
    struct sigaction before {};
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

// Writes `content` over a record that is not recorded, the state byte
// last: until then the record reads as it did (factory or damaged). The
// record goes to the file in one write, not through the mapping: the
// filesystem then takes its blocks as it takes any write, and a disk that
// cannot give them fails the write (the track stays as it was) instead of
// a store. Once written, the record has its blocks and may be changed
// through the mapping. A record an entry hides is written whole, and the
// entry then gives the track back to it.
bool MediaImage::lay_down(std::size_t index, const TrackRecord& content) {
    ++slot_changes_;
    const off_t offset = record_offset(index);
    const Known was = known(index);
    bool ok = true;
    if (was == Known::Entry || was == Known::DamagedEntry) {
        at_step(0);
        ok = write_at(offset, &content, sizeof content);
        if (ok) at_step(LAY_DOWN_STEPS - 1);
        ok = ok && write_at(entry_offset(index), &ENTRY_SEE_RECORD, 1);
        if (ok && !table_page_mapped(index)) page_for_change(index)[index % ENTRIES_PER_PAGE].state = ENTRY_SEE_RECORD;
    } else {
        const bool factory = was == Known::Factory || record_at(index)->state == TRACK_FACTORY;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&content);
        ok = factory || write_at(offset, &TRACK_DAMAGED, 1);
        if (ok) at_step(0);
        ok = ok && write_at(offset + 1, bytes + 1, sizeof content - 1);
        if (ok) at_step(LAY_DOWN_STEPS - 1);
        ok = ok && write_at(offset, &TRACK_RECORDED, 1);
    }
    if (!ok) {
        report_write_failure(errno);
        return false;
    }
    known_[index] = Known::Reserved;
    at_step(LAY_DOWN_STEPS);
    // The sector writes that follow store into the record through the
    // mapping: its pages are mapped writable in one call rather than a
    // fault or two each. Advice only.
    const auto begin = static_cast<std::size_t>(offset) / page_bytes_ * page_bytes_;
    const std::size_t end = std::min(size_, static_cast<std::size_t>(offset) + sizeof(TrackRecord));
    (void)madvise(base_ + begin, end - begin, MADV_POPULATE_WRITE);
    return true;
}

bool MediaImage::write_at(off_t offset, const void* bytes, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd_, from + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void MediaImage::report_write_failure(int error_number) {
    if (failure_reported_) return;
    failure_reported_ = true;
    const std::string message = error_number == ENOSPC
                                    ? "cv4900: the disk holding the machine " +
                                          std::filesystem::path(path_).parent_path().string() +
                                          " is full; the write ended with write fault"
                                    : "cv4900: cannot write the media image " + path_ + ": " +
                                          std::strerror(error_number) + "; the write ended with write fault";
    // A screen program owns the terminal until it ends; the message waits
    // for it there, and goes out at once anywhere else.
    if (isatty(STDERR_FILENO))
        message_at_close_ = message;
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace sim
