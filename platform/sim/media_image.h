// SPDX-License-Identifier: MIT
// The drive's recorded surface: the media image file, mapped shared into
// memory, so whatever a finished command stored is in the file at once.
// Records are read and changed through the mapping, laid down with writes
// to the file.
//
// Layout (all integers little-endian):
//   offset 0:    ImageHeader, padded to IMAGE_HEADER_BYTES
//   then:        one TrackRecord per track, track index = cylinder * heads + head
//   then:        from the next page on (version 2), one TrackEntry per track
// A track whose entry and record both have state 0 (all zero when never
// touched; the file is sparse) holds the factory format the header
// describes. An entry can hold a whole format whose slots read as zeros,
// which is what every format leaves, so formatting a track writes its 128
// bytes and not the record's 18764. Images of version 1 have no table; they
// open as they are, and their formats are laid down in the records.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ecc/ecc.h"
#include "platform/sim/machine_config.h"

namespace sim {

inline constexpr std::size_t IMAGE_HEADER_BYTES = 4096;
// The table of tracks lies on whole pages of this size, none of its
// entries crossing one.
inline constexpr std::size_t TABLE_PAGE_BYTES = 4096;
inline constexpr char IMAGE_MAGIC[8] = {'C', 'V', '4', '9', 'M', 'E', 'D', '1'};
inline constexpr std::uint32_t IMAGE_VERSION = 2;
inline constexpr std::uint32_t IMAGE_VERSION_WITHOUT_TABLE = 1;

struct ImageHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t header_bytes;  // IMAGE_HEADER_BYTES
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t max_slots;             // MAX_SLOTS
    std::uint32_t track_record_bytes;    // sizeof(TrackRecord)
    std::uint32_t factory_sectors;       // slots of the factory format (0: unformatted)
    std::uint32_t factory_sector_bytes;  // unformatted bytes per slot of the factory format
    // Version 2 on (zero before): where the table of tracks begins.
    std::uint32_t table_entry_bytes;  // sizeof(TrackEntry)
    std::uint32_t reserved;
    std::uint64_t table_offset;
};
static_assert(sizeof(ImageHeader) == 56);

// One recorded sector slot: its ID field (flag and sector number), its data
// and the 7 check bytes the board wrote after it.
struct SlotRecord {
    std::uint8_t flag;
    std::uint8_t sector;
    std::uint8_t data[ecc::DATA_BYTES];
    std::uint8_t check[ecc::CHECK_BYTES];
};
static_assert(sizeof(SlotRecord) == 521);

inline constexpr std::uint8_t TRACK_FACTORY = 0;   // record untouched: factory format
inline constexpr std::uint8_t TRACK_RECORDED = 1;  // record holds the track's last format

struct TrackRecord {
    std::uint8_t state;          // TRACK_FACTORY or TRACK_RECORDED
    std::uint8_t slot_count;     // slots laid down by the last format
    std::uint16_t sector_bytes;  // unformatted bytes per slot of that format
    std::uint8_t gap;            // gap value the format was given
    std::uint8_t reserved[3];
    SlotRecord slots[MAX_SLOTS];
};
static_assert(sizeof(TrackRecord) == 8 + 36 * 521);

inline constexpr std::uint8_t ENTRY_SEE_RECORD = 0;   // the record tells what the track holds
inline constexpr std::uint8_t ENTRY_ZERO_FORMAT = 2;  // the entry holds the format; every slot reads as zeros

// A track's entry in the table: in state ENTRY_ZERO_FORMAT the fields of its
// last format and the ID field (flag, sector number) of each slot. It fills
// a 128-byte line, so no entry crosses a page and one write lays it down
// whole.
struct TrackEntry {
    std::uint8_t state;  // ENTRY_SEE_RECORD or ENTRY_ZERO_FORMAT
    std::uint8_t slot_count;
    std::uint16_t sector_bytes;
    std::uint8_t gap;
    std::uint8_t reserved[3];
    std::uint8_t ids[2 * MAX_SLOTS];  // flag, sector number of each slot laid down, zeros after
    std::uint8_t padding[48];
};
static_assert(sizeof(TrackEntry) == 128);

// Where the last record ends: the whole of an image of version 1.
constexpr std::size_t records_end_for(int cylinders, int heads) {
    return IMAGE_HEADER_BYTES +
           static_cast<std::size_t>(cylinders) * static_cast<std::size_t>(heads) * sizeof(TrackRecord);
}

// The table of tracks begins on the page after the last record.
constexpr std::size_t table_offset_for(int cylinders, int heads) {
    return (records_end_for(cylinders, heads) + TABLE_PAGE_BYTES - 1) / TABLE_PAGE_BYTES * TABLE_PAGE_BYTES;
}

// The bytes of a new image for the geometry.
constexpr std::size_t image_bytes(int cylinders, int heads) {
    return table_offset_for(cylinders, heads) +
           static_cast<std::size_t>(cylinders) * static_cast<std::size_t>(heads) * sizeof(TrackEntry);
}

// A slot's data and check bytes lie one after the other: its codeword.
static_assert(offsetof(SlotRecord, check) == offsetof(SlotRecord, data) + ecc::DATA_BYTES);

// A track as a read finds it: the fields of its last format and, per slot,
// the ID field, the data and the check bytes, whether they lie in the
// track's record or in its entry (the slots then reading as zeros). Valid
// while the image is open and until the track is next changed.
class TrackView {
public:
    // `zeros`: the record is the image's own factory track, every slot zeros.
    explicit TrackView(const TrackRecord& record, bool zeros = false)
        : slot_count_(record.slot_count),
          sector_bytes_(record.sector_bytes),
          gap_(record.gap),
          zeros_(zeros),
          ids_(&record.slots[0].flag),
          id_stride_(sizeof(SlotRecord)),
          slots_(record.slots) {}
    TrackView(const TrackEntry& entry, const TrackRecord& zeros)
        : slot_count_(entry.slot_count),
          sector_bytes_(entry.sector_bytes),
          gap_(entry.gap),
          zeros_(true),
          ids_(entry.ids),
          id_stride_(2),
          slots_(zeros.slots) {}

    int slot_count() const { return slot_count_; }
    int sector_bytes() const { return sector_bytes_; }
    int gap() const { return gap_; }
    // Whether every slot is known to hold zeros with the check bytes of
    // zero data (a factory track, or one formatted since), without a look
    // at its bytes.
    bool zeros() const { return zeros_; }
    std::uint8_t flag(int slot) const { return ids_[static_cast<std::size_t>(slot) * id_stride_]; }
    std::uint8_t sector(int slot) const { return ids_[static_cast<std::size_t>(slot) * id_stride_ + 1]; }
    // Where the ID fields lie: tracks that show the same place have the same
    // slots until the image's slots change (MediaImage::slot_changes).
    const std::uint8_t* id_fields() const { return ids_; }
    // The sector numbers of all slots into `numbers` (MAX_SLOTS); returns
    // how many slots there are.
    int sector_numbers(std::uint8_t* numbers) const {
        const std::uint8_t* ids = ids_ + 1;
        const std::size_t stride = id_stride_;
        const int count = slot_count_;
        for (int k = 0; k < count; ++k) numbers[k] = ids[static_cast<std::size_t>(k) * stride];
        return count;
    }
    const std::uint8_t* data(int slot) const { return slots_[slot].data; }
    const std::uint8_t* check(int slot) const { return slots_[slot].check; }
    // The data then the check bytes, ecc::CODEWORD_BYTES in a row.
    const std::uint8_t* codeword(int slot) const { return slots_[slot].data; }

private:
    int slot_count_;
    int sector_bytes_;
    int gap_;
    bool zeros_;
    const std::uint8_t* ids_;  // flag then sector number, every id_stride_ bytes
    std::size_t id_stride_;
    const SlotRecord* slots_;
};

// Laying a record down goes in these steps: its format fields and slots in
// one write, and last the state byte that makes it count. A program killed
// at any step (or within the first) leaves the track as it was before.
inline constexpr int LAY_DOWN_STEPS = 2;

// A new format for a track: `ids` holds the flag and the sector number of
// each of the `slot_count` slots, in order; every slot reads as zeros.
struct TrackFormat {
    int slot_count = 0;
    int sector_bytes = 0;
    int gap = 0;
    const std::uint8_t* ids = nullptr;
};

class MediaImage {
public:
    MediaImage() = default;
    ~MediaImage();
    MediaImage(const MediaImage&) = delete;
    MediaImage& operator=(const MediaImage&) = delete;

    // Writes a new sparse image for the geometry into the empty file `fd`
    // (named `path` in messages; the caller opens and closes it), with the
    // factory format of `factory_sectors` slots (0 leaves the drive
    // unformatted).
    static bool create(int fd, const std::string& path, int cylinders, int heads, int factory_sectors,
                       int factory_sector_bytes, std::string& error);
    // Whether an opened image may be changed. ReadOnly (`fd` open for
    // reading only): the image is only looked at, no track can be changed.
    enum class Access : std::uint8_t { ReadWrite, ReadOnly };
    // Maps the existing image open at `fd` (named `path` in messages; the
    // caller closes it); the geometry must match the machine's.
    bool open(int fd, const std::string& path, int cylinders, int heads, std::string& error,
              Access access = Access::ReadWrite);

    int cylinders() const { return static_cast<int>(header_->cylinders); }
    int heads() const { return static_cast<int>(header_->heads); }

    // Goes up whenever a track may have taken other slots (a format, a
    // record laid down): what a reader learnt of a track's slots still
    // holds while this stays the same.
    std::uint64_t slot_changes() const { return slot_changes_; }
    // Goes up whenever a track's slots or stored bytes may have changed:
    // what a reader learnt of a track's bytes still holds while this stays
    // the same.
    std::uint64_t stored_changes() const { return slot_changes_ + bytes_changes_; }

    // The track for reading: a factory track is shown through a shared
    // prototype record, a track formatted since through its entry, so
    // neither reads the record.
    TrackView track(int cylinder, int head) const {
        const std::size_t index = track_index(cylinder, head);
        if (known_[index] == Known::Factory) return TrackView(factory_track_, true);
        return track_at(index);
    }
    // The track for changing: a factory track (or a damaged record) is first
    // laid down in full with the factory format. Null when the file cannot
    // take the record (the disk holding it is full): the track stays as it
    // was, and standard error is told once.
    TrackRecord* track_for_write(int cylinder, int head);
    // Puts the new format in place of the track; false, with the track as
    // it was, as for track_for_write. The format goes into the track's
    // entry in one write. In an image without a table it is laid down in
    // the record: a factory track counts as formatted only once the whole
    // record is there; a recorded one is rewritten in place, and a program
    // killed on the way leaves it partly formatted, as a drive would be.
    bool format_track(int cylinder, int head, const TrackFormat& format);

    // New contents for some slots of a track, each with its check bytes,
    // in one change: a track not recorded yet (its factory format, or a
    // format since) is laid down whole with them in one write and counts
    // once its state byte is written, so a program killed on the way
    // leaves it as it was or with all of them; on a recorded track they
    // are stored in place one after the other, as sector writes are.
    // False, with the track as it was, as for track_for_write, or when a
    // slot is not one the track's format laid down.
    struct SlotContent {
        int slot = 0;
        const std::uint8_t* data = nullptr;   // ecc::DATA_BYTES
        const std::uint8_t* check = nullptr;  // ecc::CHECK_BYTES
    };
    bool write_slots(int cylinder, int head, std::span<const SlotContent> slots);
    // Takes the disk's blocks for the records of `count` tracks from track
    // index `first` on before they are written, so a disk without room for
    // them refuses here, with nothing changed. False with errno set; a
    // filesystem that cannot reserve blocks is no failure (the writes then
    // take them as they go).
    bool reserve_records(std::size_t first, std::size_t count);

    // For tests: called with the step number before each step of laying a
    // record down, and with LAY_DOWN_STEPS once it is done.
    using LayDownHook = void (*)(int step);
    static void set_lay_down_hook(LayDownHook hook);

private:
    std::size_t track_index(int cylinder, int head) const {
        return static_cast<std::size_t>(cylinder) * header_->heads + static_cast<std::size_t>(head);
    }
    static off_t record_offset(std::size_t index) {
        return static_cast<off_t>(IMAGE_HEADER_BYTES + index * sizeof(TrackRecord));
    }
    TrackRecord* record_at(std::size_t index) const {
        return reinterpret_cast<TrackRecord*>(base_ + record_offset(index));
    }
    off_t entry_offset(std::size_t index) const {
        return table_offset_ + static_cast<off_t>(index * sizeof(TrackEntry));
    }
    // What this run knows of a record. The mapping is read only where the
    // record has blocks: on some filesystems (tmpfs) even reading a hole
    // needs space, and a full disk would end the program. A factory record
    // is never read at all: a scan of a drive never written pages nothing
    // of the image in.
    enum class Known : std::uint8_t {
        Nothing,       // not looked at yet
        Factory,       // its state byte, read from the file, is the factory state
        Recorded,      // written before: it has blocks
        Reserved,      // its blocks are reserved: it may be changed
        Entry,         // its entry holds its format; the record is not read
        DamagedEntry,  // its entry is no format's: a track without slots
    };

    void materialize(TrackRecord& record) const;
    void note_mapped(std::size_t index) const;
    void drop_mapped(std::size_t keep) const;
    Known known(std::size_t index) const;
    TrackView track_at(std::size_t index) const;
    Known look_at(std::size_t index) const;
    bool recorded(std::size_t index) const;
    bool reserve(std::size_t index);
    bool write_back(std::size_t index);
    bool put_record(std::size_t index, const TrackRecord& content);
    bool lay_down(std::size_t index, const TrackRecord& content);
    bool put_entry(std::size_t index, const TrackFormat& format);
    void map_table(std::size_t tracks);
    bool reserve_table_pages(std::size_t first_page, std::size_t pages);
    bool writes_limited_beyond(off_t end) const;
    TrackEntry* mapped_entry(std::size_t index);
    // Whether the track's entry is read and changed through the mapping
    // (its page has its blocks); the copy of its page is then not used.
    bool table_page_mapped(std::size_t index) const {
        return table_map_ != nullptr &&
               table_pages_[index / (TABLE_PAGE_BYTES / sizeof(TrackEntry))] == TablePage::Reserved;
    }
    TrackEntry* table_entry_at(std::size_t index) const {
        return reinterpret_cast<TrackEntry*>(table_map_ + table_map_lead_ + index * sizeof(TrackEntry));
    }
    const TrackEntry& entry(std::size_t index) const;
    void set_format_content(int slot_count, int sector_bytes, int gap, const std::uint8_t* ids);
    bool write_at(off_t offset, const void* bytes, std::size_t size);
    void report_write_failure(int error_number);

    ImageHeader* header_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;  // kept open to reserve the blocks of a record
    bool writable_ = true;
    std::string path_;
    mutable std::vector<Known> known_;  // by track index
    // The table of tracks (none in an image of version 1), read from the
    // file a page of entries at a time as tracks are first looked at, not
    // through the mapping: a read of a hole needs no room on the disk. The
    // file is written with pwrite, and this copy beside it. A page whose
    // entries all send their tracks to the records is not kept.
    using EntryPage = std::array<TrackEntry, TABLE_PAGE_BYTES / sizeof(TrackEntry)>;
    EntryPage& page_for_change(std::size_t index);
    off_t table_offset_ = 0;
    // The table mapped for changing (a writable image with a table): once
    // a page of it has its blocks, its entries are read here and an entry
    // that sends its track to the record takes a new format here, the state
    // byte last, so a format costs no call to the kernel. Other changes,
    // and the pages whose blocks could not be reserved, go through pwrite.
    enum class TablePage : std::uint8_t { Unknown, Reserved, WriteOnly };
    std::uint8_t* table_map_ = nullptr;
    std::size_t table_map_bytes_ = 0;
    std::size_t table_map_lead_ = 0;  // from the mapping's start to the table's
    std::vector<TablePage> table_pages_;
    mutable std::vector<std::unique_ptr<EntryPage>> entry_pages_;
    mutable std::vector<bool> entry_page_read_;
    // The last hole of the file found by a look at a record, [begin, end):
    // what lies there reads as zeros, so every state byte there is the
    // factory state. A scan goes from record to record through it without
    // asking the file again.
    mutable off_t hole_begin_ = 0;
    mutable off_t hole_end_ = 0;
    // Likewise the last stretch found to have its blocks, [begin, end):
    // reading there through the mapping needs no room on the disk.
    mutable off_t data_begin_ = 0;
    mutable off_t data_end_ = 0;
    std::uint64_t slot_changes_ = 0;
    std::uint64_t bytes_changes_ = 0;  // records handed out for changing, slots written
    // The records read or changed through the mapping since the pages
    // behind them were last given back: a pass over a large recorded drive
    // would otherwise keep every record it touched resident (1.2 GiB on a
    // drive of 4096 x 16). The pages stay in the page cache; only this
    // process lets go of them.
    mutable std::size_t last_mapped_ = SIZE_MAX;
    mutable std::size_t mapped_since_drop_ = 0;
    mutable std::size_t mapped_low_ = SIZE_MAX;
    mutable std::size_t mapped_high_ = 0;
    std::size_t page_bytes_ = 4096;
    bool failure_reported_ = false;
    std::string message_at_close_;  // a failure to tell once a terminal is given back
    TrackRecord factory_track_{};
    TrackRecord damaged_track_{};
    // A new format is put together here: its slots read as zeros, so only
    // the format fields and the ID fields change from one format to the next.
    TrackRecord format_content_{};
};

}  // namespace sim
