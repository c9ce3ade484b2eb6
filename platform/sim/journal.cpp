// SPDX-License-Identifier: MIT
#include "platform/sim/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sim/board_state.h"
#include "platform/sim/journal_blocks.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_files.h"

namespace sim {

namespace {

constexpr std::size_t RECORD_WORDS = JOURNAL_RECORD_WORDS;
// The writer puts a record together a word at a time (little-endian, as the
// file is): the fields lie where it puts them.
static_assert(offsetof(JournalRecord, start_ns) == 8 && offsetof(JournalRecord, duration_ns) == 16 &&
              offsetof(JournalRecord, program) == 24 && offsetof(JournalRecord, busy_polls) == 36 &&
              offsetof(JournalRecord, cylinder) == 40 && offsetof(JournalRecord, count) == 42 &&
              offsetof(JournalRecord, reached) == 44 && offsetof(JournalRecord, retries) == 46 &&
              offsetof(JournalRecord, corrected) == 48 && offsetof(JournalRecord, retried_index) == 50 &&
              offsetof(JournalRecord, corrected_index) == 52 && offsetof(JournalRecord, opcode) == 54 &&
              offsetof(JournalRecord, drive) == 55 && offsetof(JournalRecord, head) == 56 &&
              offsetof(JournalRecord, sector) == 57 && offsetof(JournalRecord, status) == 58 &&
              offsetof(JournalRecord, error) == 59 && offsetof(JournalRecord, logical_sectors) == 60 &&
              offsetof(JournalRecord, logical_heads) == 61 && offsetof(JournalRecord, flags) == 62);
constexpr std::size_t ALLOCATION_BYTES = JournalBlocks::BLOCK_BYTES;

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

std::string clock_text(std::uint64_t ns) {
    const std::uint64_t ms = ns / 1000000;
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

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
    blocks_.reset();
    if (header_ != nullptr) munmap(header_, size_);
    if (fd_ >= 0) close(fd_);
    if (!message_at_close_.empty()) std::fprintf(stderr, "%s\n", message_at_close_.c_str());
}

void CommandJournal::name_program(const char* program_name) {
    std::strncpy(program_, program_name, sizeof program_ - 1);
    std::memcpy(&program_words_[0], program_, 8);
    std::memcpy(&program_words_[1], program_ + 8, 4);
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
            if (header != nullptr) {
                journal->header_ = static_cast<JournalHeader*>(map);
                journal->size_ = size;
                journal->name_program(program_name);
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
    journal->name_program(program_name);
    // The writer's pages are brought in by the helper of its blocks, which
    // reads ahead of them itself: a fault of the writer's reads no more than
    // its page (on a new journal a fault's read ahead would fill megabytes
    // of it with zeros before the program goes on).
    (void)madvise(map, size, MADV_RANDOM);
    JournalHeader& h = *journal->header_;
    store_release(h.written, written_through(h, journal->records_));
    journal->written_ = h.written;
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
    // The block the next record goes into is made ready before the first
    // command comes; a stretch still to be counted in the ring waits for
    // the first record.
    journal->blocks_ = std::make_unique<JournalBlocks>(journal->fd_, static_cast<std::uint8_t*>(map), size);
    (void)journal->enter_block();
    if (load_acquire(h.unrecorded) > 0) journal->slots_left_ = 0;
    return journal;
}

void CommandJournal::start_slowly(const BoardState& s, const DriveState& drive) {
    if (header_ == nullptr) {
        tell_stopped(s.clock_ns);
        return;
    }
    ended(s, CommandTally{}, End::Abandoned);
    note_task_file(s, drive);
}

// At the end of the writer's block, or with no room on the disk: a stretch
// of commands the journal had no room for goes into the ring before the
// next record, once there is room for both.
void CommandJournal::end_slowly(const BoardState& s, const CommandTally& tally, End end) {
    std::uint64_t words[RECORD_WORDS] = {};
    record_words(s, tally, end, [&words](std::size_t i, std::uint64_t word) { words[i] = word; });
    if (load_acquire(header_->unrecorded) > 0) {
        std::uint64_t stretch[RECORD_WORDS];
        const JournalRecord record = stretch_record(*header_);
        std::memcpy(stretch, &record, sizeof stretch);
        if (!place(stretch)) {
            count_unrecorded(words[1], words[1] + words[2]);
            return;
        }
        store_release(header_->unrecorded, 0);
    }
    if (!place(words)) count_unrecorded(words[1], words[1] + words[2]);
}

// Stores the record of `words` (the sequence aside) as ended() does; false
// when the disk has no room for its slot.
bool CommandJournal::place(const std::uint64_t (&words)[RECORD_WORDS]) {
    if (slots_left_ == 0 && !enter_block()) return false;
    auto* slot = reinterpret_cast<std::uint64_t*>(&records_[index_]);
    std::atomic_ref<std::uint64_t>(slot[0]).store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 1; i < RECORD_WORDS; ++i)
        std::atomic_ref<std::uint64_t>(slot[i]).store(words[i], std::memory_order_relaxed);
    advance(slot);
    return true;
}

// The writer has come to the end of its block (the ring's last block ends
// with its last slot): the next one is made its own, the room for it on the
// disk made sure of first.
bool CommandJournal::enter_block() {
    if (blocks_ == nullptr) return false;
    const std::size_t offset = JOURNAL_HEADER_BYTES + index_ * sizeof(JournalRecord);
    if (!blocks_->enter(offset)) {
        stop_errno_ = blocks_->stop_errno();
        return false;
    }
    slots_left_ = (blocks_->end_of(offset) - offset) / sizeof(JournalRecord);
    return true;
}

// The header's page always has its blocks, so the count of what the ring
// misses can always be kept.
void CommandJournal::count_unrecorded(std::uint64_t start_ns, std::uint64_t end_ns) {
    JournalHeader& h = *header_;
    const std::uint64_t n = load_relaxed(h.unrecorded);
    if (n == 0) {
        store_relaxed(h.unrecorded_from_ns, start_ns);
        std::memcpy(h.unrecorded_program, program_, sizeof h.unrecorded_program);
    }
    store_relaxed(h.unrecorded_until_ns, end_ns);
    store_release(h.unrecorded, n + 1);
    tell_stopped(start_ns);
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

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

JournalReader::~JournalReader() {
    if (header_ != nullptr) munmap(const_cast<JournalHeader*>(header_), size_);
}

bool JournalReader::open(const std::string& machine_dir, std::string& error) {
    MachineDirectory dir;
    if (!dir.open(machine_dir, MachineDirectory::IfMissing::Fail, error)) return false;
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
