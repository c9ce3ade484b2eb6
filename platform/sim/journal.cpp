// SPDX-License-Identifier: MIT
#include "platform/sim/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sim/board_state.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_files.h"

namespace sim {

namespace {

constexpr std::size_t RECORD_WORDS = sizeof(JournalRecord) / sizeof(std::uint64_t);
// The journal's blocks are taken from the disk this much at a time, ahead
// of the records written into them: a page of a mapped file that the disk
// has no room for would end the program with SIGBUS when first written.
constexpr std::size_t ALLOCATION_BYTES = 1 << 20;

const std::string TEMPORARY_FILE = std::string(JOURNAL_FILE) + ".new";
const std::string DAMAGED_FILE = std::string(JOURNAL_FILE) + ".damaged";

bool out_of_room(int error_number) { return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG; }

std::size_t journal_size(std::uint64_t capacity) {
    return JOURNAL_HEADER_BYTES + static_cast<std::size_t>(capacity) * sizeof(JournalRecord);
}

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Why a journal file of `file_size` bytes is one this version cannot use,
// or empty when it can.
std::string header_problem(const void* map, std::size_t file_size) {
    if (file_size < JOURNAL_HEADER_BYTES) return "is damaged";
    const auto* h = static_cast<const JournalHeader*>(map);
    if (std::memcmp(h->magic, JOURNAL_MAGIC, sizeof h->magic) != 0) return "is damaged";
    if (h->version < JOURNAL_VERSION)
        return "was written by an older version (journal version " + std::to_string(h->version) +
               "); the next program to use the machine keeps it as " + DAMAGED_FILE + " and begins a new one";
    if (h->version != JOURNAL_VERSION || h->header_bytes != JOURNAL_HEADER_BYTES ||
        h->record_bytes != sizeof(JournalRecord) || h->capacity == 0 || h->capacity > MAX_JOURNAL_RECORDS ||
        journal_size(h->capacity) != file_size)
        return "is damaged";
    return {};
}

// The header of a journal file of `file_size` bytes that this version can
// use, or nullptr.
const JournalHeader* sound_header(const void* map, std::size_t file_size) {
    return header_problem(map, file_size).empty() ? static_cast<const JournalHeader*>(map) : nullptr;
}

std::uint64_t load_acquire(const std::uint64_t& word) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(word)).load(std::memory_order_acquire);
}

void store_release(std::uint64_t& word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

std::uint64_t load_relaxed(const std::uint64_t& word) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(word)).load(std::memory_order_relaxed);
}

void store_relaxed(std::uint64_t& word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_relaxed);
}

// The board clock as the reports show it: h:mm:ss.mmm since power-on.
std::string clock_text(std::uint64_t ns) {
    const std::uint64_t ms = ns / 1000000;
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// The record that stands in the ring for the stretch the header counts.
JournalRecord stretch_record(const JournalHeader& h) {
    JournalRecord r{};
    r.start_ns = load_relaxed(h.unrecorded_from_ns);
    const std::uint64_t until = load_relaxed(h.unrecorded_until_ns);
    r.duration_ns = until - std::min(until, r.start_ns);
    r.busy_polls = static_cast<std::uint32_t>(std::min<std::uint64_t>(load_relaxed(h.unrecorded), UINT32_MAX));
    std::memcpy(r.program, h.unrecorded_program, sizeof r.program);
    r.flags = JOURNAL_UNRECORDED;
    return r;
}

// Records the writer published after the header's count was last brought up
// to date (a program killed between the two stores).
std::uint64_t written_through(const JournalHeader& h, const JournalRecord* records) {
    std::uint64_t n = load_acquire(h.written);
    for (std::uint64_t k = 0; k < h.capacity; ++k) {
        if (load_acquire(records[(n + k) % h.capacity].sequence) != n + k + 1) return n + k;
    }
    return n + h.capacity;
}

// Reads one record as the seqlock allows: its sequence, then the words,
// then the sequence again; a record being rewritten shows another sequence.
bool copy_record(const JournalRecord& slot, std::uint64_t number, JournalRecord& out) {
    const std::uint64_t before = load_acquire(slot.sequence);
    if (before != number + 1) return false;
    std::uint64_t words[RECORD_WORDS];
    const auto* source = reinterpret_cast<const std::uint64_t*>(&slot);
    for (std::size_t i = 0; i < RECORD_WORDS; ++i)
        words[i] =
            std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(source[i])).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t after =
        std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(slot.sequence)).load(std::memory_order_relaxed);
    if (after != before || words[0] != before) return false;
    std::memcpy(&out, words, sizeof out);
    return true;
}

// Maps the journal read-write; `size` is its size. MAP_FAILED when it is
// missing or empty: one is to be made (nothing is left behind when there
// is no room for it).
void* map_file(const MachineDirectory& dir, std::size_t& size, std::string& error) {
    const std::string path = dir.file(JOURNAL_FILE);
    const int fd = dir.open_file(JOURNAL_FILE, O_RDWR, error);
    if (fd < 0 && errno == ENOENT) {
        error.clear();
        size = 0;
        return MAP_FAILED;
    }
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = system_error("cannot read the journal", path);
        close(fd);
        return nullptr;
    }
    size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        close(fd);
        return MAP_FAILED;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) error = system_error("cannot map the journal", path);
    return map == MAP_FAILED ? nullptr : map;
}

// Writes a new empty journal of `capacity` records, holding the records of
// `keep` (oldest first) at its start, and puts it in place.
bool create_journal(const MachineDirectory& dir, std::uint64_t capacity, const std::vector<JournalRecord>& keep,
                    std::string& error) {
    const std::string temporary = dir.file(TEMPORARY_FILE.c_str());
    // A leftover of a program killed while it made the journal; anything
    // else of that name (a directory) is set aside, not left to stop every
    // program.
    if (unlinkat(dir.fd(), TEMPORARY_FILE.c_str(), 0) != 0 && errno != ENOENT) {
        const std::string aside = TEMPORARY_FILE + ".damaged";
        if (renameat(dir.fd(), TEMPORARY_FILE.c_str(), dir.fd(), aside.c_str()) != 0)
            (void)renameat(dir.fd(), TEMPORARY_FILE.c_str(), dir.fd(),
                           (aside + "-" + std::to_string(getpid())).c_str());
    }
    const int fd = dir.open_file(TEMPORARY_FILE.c_str(), O_RDWR | O_CREAT | O_EXCL, error);
    if (fd < 0) return false;
    JournalHeader header{};
    std::memcpy(header.magic, JOURNAL_MAGIC, sizeof header.magic);
    header.version = JOURNAL_VERSION;
    header.header_bytes = JOURNAL_HEADER_BYTES;
    header.record_bytes = sizeof(JournalRecord);
    header.capacity = capacity;
    header.written = keep.size();
    std::vector<JournalRecord> records(keep);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].sequence = i + 1;
    const std::size_t bytes = records.size() * sizeof(JournalRecord);
    const std::size_t first_block = std::min(journal_size(capacity), JOURNAL_HEADER_BYTES + ALLOCATION_BYTES);
    bool ok = ftruncate(fd, static_cast<off_t>(journal_size(capacity))) == 0;
    if (ok) {
        const int failure = posix_fallocate(fd, 0, static_cast<off_t>(first_block));
        if (failure != 0 && failure != EOPNOTSUPP && failure != EINVAL) {
            errno = failure;
            ok = false;
        }
    }
    ok = ok && pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         (bytes == 0 || pwrite(fd, records.data(), bytes, JOURNAL_HEADER_BYTES) == static_cast<ssize_t>(bytes));
    const int failure = errno;
    if (!ok) error = "cannot write the journal " + temporary + ": " + write_failure(failure);
    close(fd);
    if (ok && renameat(dir.fd(), TEMPORARY_FILE.c_str(), dir.fd(), JOURNAL_FILE) != 0) {
        error = system_error("cannot replace the journal", dir.file(JOURNAL_FILE));
        ok = false;
    }
    if (!ok) (void)unlinkat(dir.fd(), TEMPORARY_FILE.c_str(), 0);
    errno = failure;
    return ok;
}

}  // namespace

SectorAddress next_sector(SectorAddress at, int logical_sectors, int logical_heads) {
    if (at.sector < logical_sectors) {
        ++at.sector;
        return at;
    }
    at.sector = 1;
    at.head = (at.head + 1) & 0x0F;
    if (at.head >= logical_heads) {
        at.head = 0;
        at.cylinder = (at.cylinder + 1) & 0xFFFF;
    }
    return at;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

CommandJournal::~CommandJournal() {
    if (header_ != nullptr) munmap(header_, size_);
    if (fd_ >= 0) close(fd_);
    if (!message_at_close_.empty()) std::fprintf(stderr, "%s\n", message_at_close_.c_str());
}

std::unique_ptr<CommandJournal> CommandJournal::open(const MachineDirectory& dir, std::uint64_t capacity,
                                                     const char* program_name, std::string& error) {
    std::size_t size = 0;
    void* map = map_file(dir, size, error);
    if (map == nullptr) return nullptr;
    const JournalHeader* header = map == MAP_FAILED ? nullptr : sound_header(map, size);
    if (header == nullptr || header->capacity != capacity) {
        std::vector<JournalRecord> keep;
        if (header != nullptr) {
            // Another capacity: carry the newest records over, oldest first,
            // and the stretch it could not record, if it was stopped.
            JournalReader old;
            old.header_ = header;
            old.records_ =
                reinterpret_cast<const JournalRecord*>(static_cast<const std::uint8_t*>(map) + JOURNAL_HEADER_BYTES);
            old.capacity_ = header->capacity;
            const bool stopped = load_acquire(header->unrecorded) > 0;
            const std::uint64_t end = old.written();
            const std::uint64_t room = capacity - (stopped ? 1 : 0);
            const std::uint64_t begin = end - std::min<std::uint64_t>(end - old.first(), room);
            JournalRecord record{};
            for (std::uint64_t n = begin; n < end; ++n)
                if (old.read(n, record)) keep.push_back(record);
            if (stopped) keep.push_back(stretch_record(*header));
            old.header_ = nullptr;
        } else if (map != MAP_FAILED) {
            (void)renameat(dir.fd(), JOURNAL_FILE, dir.fd(), DAMAGED_FILE.c_str());
        }
        if (!create_journal(dir, capacity, keep, error)) {
            const int failure = errno;
            if (!out_of_room(failure)) {
                if (map != MAP_FAILED) munmap(map, size);
                return nullptr;
            }
            // No room on the disk for a journal: the program goes on and
            // records nothing. A journal of another capacity still in place
            // keeps the count of what it misses.
            std::unique_ptr<CommandJournal> journal(new CommandJournal());
            journal->path_ = dir.file(JOURNAL_FILE);
            journal->stop_errno_ = failure;
            journal->full_ = true;
            if (header != nullptr) {
                journal->header_ = static_cast<JournalHeader*>(map);
                journal->size_ = size;
                std::strncpy(journal->program_, program_name, sizeof journal->program_ - 1);
            } else if (map != MAP_FAILED) {
                munmap(map, size);
            }
            error.clear();
            return journal;
        }
        if (map != MAP_FAILED) munmap(map, size);
        map = map_file(dir, size, error);
        if (map == nullptr || map == MAP_FAILED || sound_header(map, size) == nullptr) {
            if (map != nullptr && map != MAP_FAILED) munmap(map, size);
            if (error.empty()) error = "cannot make the journal " + dir.file(JOURNAL_FILE);
            return nullptr;
        }
    }
    std::unique_ptr<CommandJournal> journal(new CommandJournal());
    journal->path_ = dir.file(JOURNAL_FILE);
    journal->fd_ = dir.open_file(JOURNAL_FILE, O_RDWR, error);
    if (journal->fd_ < 0) {
        munmap(map, size);
        return nullptr;
    }
    journal->header_ = static_cast<JournalHeader*>(map);
    journal->records_ = reinterpret_cast<JournalRecord*>(static_cast<std::uint8_t*>(map) + JOURNAL_HEADER_BYTES);
    journal->size_ = size;
    std::strncpy(journal->program_, program_name, sizeof journal->program_ - 1);
    JournalHeader& h = *journal->header_;
    store_release(h.written, written_through(h, journal->records_));
    journal->capacity_ = h.capacity;
    journal->index_ = h.written % journal->capacity_;
    // A program killed between putting the record of a stretch in the ring
    // and clearing the header's count: the stretch is in the ring already.
    if (load_acquire(h.unrecorded) > 0 && h.written > 0) {
        JournalRecord last{};
        JournalReader reader;
        reader.header_ = journal->header_;
        reader.records_ = journal->records_;
        reader.capacity_ = journal->capacity_;
        if (reader.read(h.written - 1, last) && (last.flags & JOURNAL_UNRECORDED) &&
            last.start_ns == load_relaxed(h.unrecorded_from_ns))
            store_release(h.unrecorded, 0);
        reader.header_ = nullptr;
    }
    return journal;
}

void CommandJournal::started(const BoardState& s) {
    if (header_ == nullptr) {
        tell_stopped(s.clock_ns);
        return;
    }
    if (open_) ended(s, CommandTally{}, true);
    current_ = JournalRecord{};
    current_.start_ns = s.clock_ns;
    std::memcpy(current_.program, program_, sizeof current_.program);
    current_.opcode = s.command;
    current_.drive = static_cast<std::uint8_t>((s.sdh >> 4) & 1);
    current_.head = static_cast<std::uint8_t>(s.sdh & 0x0F);
    current_.sector = s.sector;
    current_.cylinder = static_cast<std::uint16_t>(s.cylinder_low | (s.cylinder_high << 8));
    current_.count = static_cast<std::uint16_t>(s.count == 0 ? 256 : s.count);
    current_.logical_sectors = s.logical_sectors;
    current_.logical_heads = s.logical_heads;
    open_ = true;
}

void CommandJournal::ended(const BoardState& s, const CommandTally& tally, bool abandoned) {
    if (!open_) return;
    open_ = false;
    current_.duration_ns = s.clock_ns - std::min(s.clock_ns, current_.start_ns);
    current_.busy_polls = static_cast<std::uint32_t>(std::min<std::uint64_t>(tally.busy_polls, UINT32_MAX));
    current_.reached = static_cast<std::uint16_t>(std::min<std::uint32_t>(tally.sectors, 0xFFFF));
    current_.retries = static_cast<std::uint16_t>(std::min<std::uint32_t>(tally.retries, 0xFFFF));
    current_.corrected = static_cast<std::uint16_t>(std::min<std::uint32_t>(tally.corrected, 0xFFFF));
    current_.retried_index = tally.retried_index;
    current_.corrected_index = tally.corrected_index;
    current_.status = s.status;
    current_.error = s.error;
    current_.flags = abandoned ? JOURNAL_ABANDONED : 0;
    publish(current_);
}

// A stretch of commands the journal had no room for goes into the ring
// before the next record, once there is room for both.
void CommandJournal::publish(const JournalRecord& record) {
    if (load_acquire(header_->unrecorded) > 0) {
        if (!place(stretch_record(*header_))) {
            count_unrecorded(record);
            return;
        }
        store_release(header_->unrecorded, 0);
    }
    if (!place(record)) count_unrecorded(record);
}

// Seqlock publication: the slot's sequence goes to 0, the words follow, and
// the new sequence, stored last with release, makes the record visible;
// then the header counts it. False when the disk has no room for the slot.
bool CommandJournal::place(const JournalRecord& record) {
    // Only this program writes the journal while it holds the machine, so
    // the slot follows from the last one without a division per record.
    const std::uint64_t number = header_->written;
    const std::uint64_t index = index_;
    const std::size_t offset = JOURNAL_HEADER_BYTES + index * sizeof(JournalRecord);
    if ((offset < window_begin_ || offset >= window_end_) && !enter_window(offset)) return false;
    JournalRecord& slot = records_[index];
    std::atomic_ref<std::uint64_t>(slot.sequence).store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const auto* source = reinterpret_cast<const std::uint64_t*>(&record);
    auto* target = reinterpret_cast<std::uint64_t*>(&slot);
    for (std::size_t i = 1; i < RECORD_WORDS; ++i)
        std::atomic_ref<std::uint64_t>(target[i]).store(source[i], std::memory_order_relaxed);
    store_release(slot.sequence, number + 1);
    store_release(header_->written, number + 1);
    if (++index_ == capacity_) index_ = 0;
    return true;
}

// The header's page always has its blocks, so the count of what the ring
// misses can always be kept.
void CommandJournal::count_unrecorded(const JournalRecord& record) {
    JournalHeader& h = *header_;
    const std::uint64_t n = load_relaxed(h.unrecorded);
    if (n == 0) {
        store_relaxed(h.unrecorded_from_ns, record.start_ns);
        std::memcpy(h.unrecorded_program, record.program, sizeof h.unrecorded_program);
    }
    store_relaxed(h.unrecorded_until_ns, record.start_ns + record.duration_ns);
    store_release(h.unrecorded, n + 1);
    tell_stopped(record.start_ns);
}

// Said once a run. A screen program owns the terminal until it ends; the
// message waits for it there, and goes out at once anywhere else.
void CommandJournal::tell_stopped(std::uint64_t clock_ns) {
    if (stop_told_) return;
    stop_told_ = true;
    const std::string message = "cv4900: the command journal " + path_ + " records nothing from board clock " +
                                clock_text(clock_ns) + " on: " + write_failure(stop_errno_);
    if (isatty(STDERR_FILENO))
        message_at_close_ = message;
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

// Moves the writer's window to the allocation block holding `offset`: the
// disk's room for it is made sure of, its pages are brought in with one
// call rather than a fault each, and the block left behind is dropped from
// the process's memory. Its pages stay in the page cache and reach the
// file as any written page does, so nothing finished is lost to a kill,
// and the journal's share of resident memory stays one block however long
// the ring. Kernels without page population fault the pages in as before.
bool CommandJournal::enter_window(std::size_t offset) {
    const std::size_t begin = offset / ALLOCATION_BYTES * ALLOCATION_BYTES;
    const std::size_t end = std::min(begin + ALLOCATION_BYTES, size_);
    if (!room_for(begin, end)) return false;
    auto* base = reinterpret_cast<std::uint8_t*>(header_);
    if (window_end_ > window_begin_) (void)madvise(base + window_begin_, window_end_ - window_begin_, MADV_DONTNEED);
    (void)madvise(base + begin, end - begin, MADV_POPULATE_WRITE);
    window_begin_ = begin;
    window_end_ = end;
    return true;
}

// Makes sure the disk holds the journal's block [begin, end) and so every
// block up to `end`; once it has no room, the journal records nothing more
// in this run.
bool CommandJournal::room_for(std::size_t begin, std::size_t end) {
    if (end <= allocated_) return true;
    if (full_) return false;
    const int failure = posix_fallocate(fd_, static_cast<off_t>(begin), static_cast<off_t>(end - begin));
    if (failure != 0 && failure != EOPNOTSUPP && failure != EINVAL) {
        full_ = true;
        stop_errno_ = failure;
        return false;
    }
    allocated_ = end;
    return true;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

JournalReader::~JournalReader() {
    if (header_ != nullptr) munmap(const_cast<JournalHeader*>(header_), size_);
}

bool JournalReader::open(const std::string& machine_dir, std::string& error) {
    MachineDirectory dir;
    if (!dir.open(machine_dir, false, error)) return false;
    const std::string path = dir.file(JOURNAL_FILE);
    const int fd = dir.open_file(JOURNAL_FILE, O_RDONLY, error);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = system_error("cannot read the journal", path);
        close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    const std::string problem = size == 0           ? "is empty: a program could not make it (no room on its disk)"
                                : map == MAP_FAILED ? "is damaged"
                                                    : header_problem(map, size);
    if (!problem.empty()) {
        if (map != MAP_FAILED) munmap(map, size);
        error = "the journal " + path + " " + problem;
        return false;
    }
    header_ = static_cast<const JournalHeader*>(map);
    records_ = reinterpret_cast<const JournalRecord*>(static_cast<const std::uint8_t*>(map) + JOURNAL_HEADER_BYTES);
    size_ = size;
    capacity_ = header_->capacity;
    dir_ = machine_dir;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

std::uint64_t JournalReader::written() const { return written_through(*header_, records_); }

bool JournalReader::read(std::uint64_t number, JournalRecord& out) const {
    return copy_record(records_[number % capacity_], number, out);
}

bool JournalReader::ongoing_stretch(UnrecordedStretch& stretch) const {
    const std::uint64_t commands = load_acquire(header_->unrecorded);
    if (commands == 0) return false;
    stretch.commands = commands;
    stretch.from_ns = load_relaxed(header_->unrecorded_from_ns);
    stretch.until_ns = load_relaxed(header_->unrecorded_until_ns);
    stretch.at = written();
    stretch.ongoing = true;
    return true;
}

bool JournalReader::replaced() const {
    struct stat st {};
    const std::string path = dir_ + "/" + JOURNAL_FILE;
    return lstat(path.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
}

UnrecordedStretch stretch_of(std::uint64_t number, const JournalRecord& record) {
    UnrecordedStretch stretch;
    stretch.at = number;
    stretch.commands = record.busy_polls;
    stretch.from_ns = record.start_ns;
    stretch.until_ns = record.start_ns + record.duration_ns;
    return stretch;
}

}  // namespace sim
