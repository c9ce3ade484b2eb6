// SPDX-License-Identifier: MIT
// The command journal: every command the board executes, recorded in a
// fixed-size ring in the machine directory (journal.bin), mapped shared so a
// killed program loses no command that had finished. One program writes it
// (the one holding the machine's lock); any number of readers may look at it
// at the same time without the lock, and never see a half-written record.
//
// Layout (little-endian): a JournalHeader padded to JOURNAL_HEADER_BYTES,
// then `capacity` JournalRecords. Record number n (counted from 0 since the
// journal was made) lives in slot n % capacity; its `sequence` is n + 1 once
// it is complete, 0 while it is being written.
//
// When the disk holding the journal has no room for the next block of the
// ring, the commands that follow are not recorded; the header counts them
// and says from when, and once there is room again (a later run) a record
// marked JOURNAL_UNRECORDED takes their place in the ring, so a report can
// say from when its history is incomplete.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/board_state.h"

namespace sim {

class JournalBlocks;
class MachineDirectory;

// The journal's file in the machine directory.
inline constexpr char JOURNAL_FILE[] = "journal.bin";

inline constexpr char JOURNAL_MAGIC[8] = {'C', 'V', '4', '9', 'J', 'R', 'N', '1'};
// Version 1 had no count of the commands left unrecorded; such a journal
// is set aside like a damaged one.
inline constexpr std::uint32_t JOURNAL_VERSION = 2;
inline constexpr std::size_t JOURNAL_HEADER_BYTES = 4096;
inline constexpr std::uint16_t JOURNAL_NO_INDEX = 0xFFFF;
inline constexpr int JOURNAL_PROGRAM_BYTES = 12;

// The command was replaced by another command or cut off by a reset before
// it ended.
inline constexpr std::uint8_t JOURNAL_ABANDONED = 0x01;
// No command: a stretch of commands the journal had no room for. Its
// start_ns is the first one's start, duration_ns runs to the last one's
// end, busy_polls counts them (at most 2^32 - 1), program is the first
// one's; the other fields are zero.
inline constexpr std::uint8_t JOURNAL_UNRECORDED = 0x02;

struct JournalHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t header_bytes;  // JOURNAL_HEADER_BYTES
    std::uint32_t record_bytes;  // sizeof(JournalRecord)
    std::uint32_t reserved;
    std::uint64_t capacity;  // records the ring holds
    std::uint64_t written;   // records written so far: the next record's number
    // The commands since the last record that found no room: how many (0:
    // none), the first one's start and program, the last one's end.
    std::uint64_t unrecorded;
    std::uint64_t unrecorded_from_ns;
    std::uint64_t unrecorded_until_ns;
    char unrecorded_program[JOURNAL_PROGRAM_BYTES];
    std::uint32_t reserved2;
};
static_assert(sizeof(JournalHeader) == 80);

struct JournalRecord {
    std::uint64_t sequence;               // record number + 1 once complete; 0 while written
    std::uint64_t start_ns;               // board clock when the command byte was written
    std::uint64_t duration_ns;            // board clock from then until the command ended
    char program[JOURNAL_PROGRAM_BYTES];  // the program that issued it, NUL padded
    std::uint32_t busy_polls;             // status reads that showed the board busy
    std::uint16_t cylinder;               // task file when the command started
    std::uint16_t count;                  // sectors asked for, 1..256
    std::uint16_t reached;                // sectors the command got to, the last one included
    std::uint16_t retries;                // revolutions spent trying again
    std::uint16_t corrected;              // sectors whose burst was corrected
    std::uint16_t retried_index;          // the last sector (0 = first) that needed a retry, or JOURNAL_NO_INDEX
    std::uint16_t corrected_index;        // the last corrected sector, or JOURNAL_NO_INDEX
    std::uint8_t opcode;                  // the command byte, retry-disable bit included
    std::uint8_t drive;                   // drive select bit of SDH
    std::uint8_t head;
    std::uint8_t sector;
    std::uint8_t status;           // status register when it ended
    std::uint8_t error;            // error register when it ended
    std::uint8_t logical_sectors;  // geometry multi-sector commands moved on by
    std::uint8_t logical_heads;
    std::uint8_t flags;  // JOURNAL_ABANDONED, JOURNAL_UNRECORDED
    std::uint8_t reserved;
};
static_assert(sizeof(JournalRecord) == 64);
inline constexpr std::size_t JOURNAL_RECORD_WORDS = sizeof(JournalRecord) / sizeof(std::uint64_t);

// Commands the journal could not record: a JOURNAL_UNRECORDED record, or
// the stretch still going on that the header counts.
struct UnrecordedStretch {
    std::uint64_t at = 0;  // the number of its record; ongoing: of the next record
    std::uint64_t commands = 0;
    std::uint64_t from_ns = 0;   // board clock at the first one's start
    std::uint64_t until_ns = 0;  // and at the last one's end
    bool ongoing = false;        // nothing recorded since: the journal has stopped
};
// The stretch a JOURNAL_UNRECORDED record numbered `number` stands for.
UnrecordedStretch stretch_of(std::uint64_t number, const JournalRecord& record);

// What the board counts while a command runs, for its record.
struct CommandTally {
    std::uint64_t busy_polls = 0;
    std::uint32_t sectors = 0;
    std::uint32_t retries = 0;
    std::uint32_t corrected = 0;
    std::uint16_t retried_index = JOURNAL_NO_INDEX;
    std::uint16_t corrected_index = JOURNAL_NO_INDEX;

    void sector_reached() { ++sectors; }
    void retried() {
        ++retries;
        retried_index = static_cast<std::uint16_t>(sectors - 1);
    }
    void burst_corrected() {
        ++corrected;
        corrected_index = static_cast<std::uint16_t>(sectors - 1);
    }
};

// The writing side, owned by the machine and called by the board.
// A board clock as the reports show it: h:mm:ss.mmm since power-on (hours
// as many digits as needed).
std::string clock_text(std::uint64_t ns);

class CommandJournal {
public:
    ~CommandJournal();
    CommandJournal(const CommandJournal&) = delete;
    CommandJournal& operator=(const CommandJournal&) = delete;

    // Opens (or makes) the journal in the machine directory with room for
    // `capacity` records, never through a link; a new file takes the
    // directory's owner. A journal of another capacity is carried over with
    // its newest records; one that is damaged or of an older version is
    // kept beside it as journal.bin.damaged and a new one begun. On a disk
    // with no room for it (or past the file-size limit) the journal records
    // nothing, and stops recording once the disk fills; either way the
    // commands it misses are counted in its header where there is one, and
    // standard error is told once (when the program gives the terminal
    // back, if it holds one). Returns nullptr with a message on failure.
    static std::unique_ptr<CommandJournal> open(const MachineDirectory& dir, std::uint64_t capacity,
                                                const char* program_name, std::string& error);

    // How a command left the board: it ended, or the next command or a
    // reset came while it was still open.
    enum class End : std::uint8_t { Finished, Abandoned };

    // The board took a command: its task file is in `state`, and `drive` is
    // the state of the drive it selects (its logical geometry). A command
    // still open is recorded as abandoned first.
    void started(const BoardState& state, const DriveState& drive) {
        if (open_ || header_ == nullptr) {
            start_slowly(state, drive);
            return;
        }
        note_task_file(state, drive);
    }
    // The command ended (or was abandoned): records it with its tally.
    void ended(const BoardState& state, const CommandTally& tally, End end = End::Finished) {
        if (!open_) return;
        open_ = false;
        if (slots_left_ == 0) {
            end_slowly(state, tally, end);
            return;
        }
        // Seqlock publication: the slot's sequence goes to 0, the words
        // follow, and the new sequence, stored last with release, makes the
        // record visible; then the header counts it.
        auto* slot = reinterpret_cast<std::uint64_t*>(&records_[index_]);
        std::atomic_ref<std::uint64_t>(slot[0]).store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        record_words(state, tally, end, [slot](std::size_t i, std::uint64_t word) {
            std::atomic_ref<std::uint64_t>(slot[i]).store(word, std::memory_order_relaxed);
        });
        advance(slot);
    }

private:
    CommandJournal() = default;
    void name_program(const char* program_name);
    void start_slowly(const BoardState& state, const DriveState& drive);
    void end_slowly(const BoardState& state, const CommandTally& tally, End end);
    bool place(const std::uint64_t (&words)[JOURNAL_RECORD_WORDS]);
    bool enter_block();
    void count_unrecorded(std::uint64_t start_ns, std::uint64_t end_ns);
    void tell_stopped(std::uint64_t clock_ns);

    void note_task_file(const BoardState& s, const DriveState& drive) {
        const std::uint64_t cylinder = static_cast<std::uint64_t>(s.cylinder_low | (s.cylinder_high << 8));
        const std::uint64_t count = s.count == 0 ? 256 : s.count;
        started_ns_ = s.clock_ns;
        task_words_[0] = cylinder | count << 16;
        task_words_[1] = std::uint64_t{s.command} << 48 | std::uint64_t{(s.sdh >> 4) & 1u} << 56;
        task_words_[2] = std::uint64_t{s.sdh & 0x0Fu} | std::uint64_t{s.sector} << 8 |
                         std::uint64_t{drive.logical_sectors} << 32 | std::uint64_t{drive.logical_heads} << 40;
        open_ = true;
    }
    // Words 1 to 7 of the command's record, little-endian as the file is,
    // each handed to `store` once it is put together: fields written one
    // by one and read back as words would stall the processor.
    template <typename Store>
    void record_words(const BoardState& s, const CommandTally& tally, End end, Store store) const {
        const auto at_most = [](std::uint64_t value, std::uint64_t most) { return std::min(value, most); };
        store(1, started_ns_);
        store(2, s.clock_ns - std::min(s.clock_ns, started_ns_));
        store(3, program_words_[0]);
        store(4, program_words_[1] | at_most(tally.busy_polls, UINT32_MAX) << 32);
        store(5, task_words_[0] | at_most(tally.sectors, 0xFFFF) << 32 | at_most(tally.retries, 0xFFFF) << 48);
        store(6, task_words_[1] | at_most(tally.corrected, 0xFFFF) | std::uint64_t{tally.retried_index} << 16 |
                     std::uint64_t{tally.corrected_index} << 32);
        store(7, task_words_[2] | std::uint64_t{s.status} << 16 | std::uint64_t{s.error} << 24 |
                     std::uint64_t{end == End::Abandoned ? JOURNAL_ABANDONED : 0u} << 48);
    }
    // The record just stored in `slot` is complete: published and counted,
    // and the next slot made the writer's. Only this program writes the
    // journal while it holds the machine, so the count and the slot follow
    // from the last ones.
    void advance(std::uint64_t* slot) {
        ++written_;
        std::atomic_ref<std::uint64_t>(slot[0]).store(written_, std::memory_order_release);
        std::atomic_ref<std::uint64_t>(header_->written).store(written_, std::memory_order_release);
        --slots_left_;
        if (++index_ == capacity_) index_ = 0;
    }

    std::string path_;                 // of journal.bin, for the message
    int stop_errno_ = 0;               // why the journal stopped recording
    bool stop_told_ = false;           // said once a run
    std::string message_at_close_;     // the stop, told once a terminal is given back
    JournalHeader* header_ = nullptr;  // null: no journal is recorded
    JournalRecord* records_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    // The blocks of the file the writer goes through; none when the disk
    // had no room for a journal.
    std::unique_ptr<JournalBlocks> blocks_;
    // Slots the next records may take without more thought: those left in
    // the writer's block (the ring's last block ends with its last slot),
    // none while commands the journal had no room for wait to be counted in
    // the ring.
    std::uint64_t slots_left_ = 0;
    std::uint64_t capacity_ = 0;  // the header's, kept beside the slot the next record takes
    std::uint64_t index_ = 0;
    std::uint64_t written_ = 0;  // the header's count of records written
    char program_[JOURNAL_PROGRAM_BYTES] = {};
    std::uint64_t program_words_[2] = {};  // program_ as the record's words 3 and 4 hold it
    // The command in progress: its start and the words of its record that
    // its task file gives (the record's words 5, 6 and 7 before its end).
    bool open_ = false;
    std::uint64_t started_ns_ = 0;
    std::uint64_t task_words_[3] = {};
};

// The reading side: maps the journal read only and copies records out.
class JournalReader {
public:
    JournalReader() = default;
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // Maps the journal of the machine directory `machine_dir`, never
    // through a link.
    bool open(const std::string& machine_dir, std::string& error);
    std::uint64_t capacity() const { return capacity_; }
    // Records written so far (those still in the ring are the last
    // `capacity` of them).
    std::uint64_t written() const;
    // The oldest record number still in the ring.
    std::uint64_t first() const {
        const std::uint64_t n = written();
        return n > capacity_ ? n - capacity_ : 0;
    }
    // Copies record `number`; false when it is not (or no longer, or not
    // yet completely) in the ring.
    bool read(std::uint64_t number, JournalRecord& out) const;
    // The commands not recorded since the last record, when there are any:
    // the journal has stopped for want of room. Read it before written()
    // and the records: a stretch that ends meanwhile is then among them.
    bool ongoing_stretch(UnrecordedStretch& stretch) const;
    // Whether journal.bin is still the file this reader mapped: a restore,
    // init --force or a change of capacity puts a new one in its place.
    bool replaced() const;

private:
    friend class CommandJournal;  // carries an old journal's records over
    const JournalHeader* header_ = nullptr;
    const JournalRecord* records_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t capacity_ = 0;
    std::string dir_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The sector after (cylinder, head, sector) in a multi-sector command, as
// the board moves on: the next sector number, then sector 1 of the next
// head, then of the next cylinder.
struct SectorAddress {
    int cylinder = 0;
    int head = 0;
    int sector = 0;
};
SectorAddress next_sector(SectorAddress at, int logical_sectors, int logical_heads);

}  // namespace sim
