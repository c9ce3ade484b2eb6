// SPDX-License-Identifier: MIT
// The journal file's blocks as its writer goes through the ring. Each block
// is taken from the disk before the writer stores into it (a page of a
// mapped file that the disk has no room for would end the program with
// SIGBUS when first written); a helper thread brings its pages into the
// process's memory, from where the writer begins, and then the next block's,
// one block ahead of the writer, and drops the block left behind from the
// process's memory, its pages staying in the page cache and reaching the
// file as any written page does. The writer so stores its records into
// memory that is already there: it never waits for the helper, and its
// only calls to the kernel are a wake of the helper once a block and the
// room for a block the helper has not yet taken from the disk. A page the
// helper has not reached yet is brought in by the writer's store, as
// without the helper. The helper keeps off the processor the writer runs
// on where the program may use more than one: woken there (as the
// scheduler likes to wake a thread where the one waking it runs), it would
// take the writer's processor for the millisecond a block's pages take.
#pragma once

#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sim {

class JournalBlocks {
public:
    // The journal is taken from the disk this much at a time.
    static constexpr std::size_t BLOCK_BYTES = 1 << 20;

    // `map` is the whole file of `size` bytes, mapped shared and writable;
    // `fd` is the file, open for writing while the blocks last.
    JournalBlocks(int fd, std::uint8_t* map, std::size_t size);
    ~JournalBlocks();
    JournalBlocks(const JournalBlocks&) = delete;
    JournalBlocks& operator=(const JournalBlocks&) = delete;

    // Makes the block holding `offset` the writer's, from `offset` on. False
    // when the disk has no room for it: from then on every block is refused
    // in this run, and stop_errno() says why.
    bool enter(std::size_t offset);
    // Where the block holding `offset` ends.
    std::size_t end_of(std::size_t offset) const { return block_end(offset / BLOCK_BYTES); }
    int stop_errno() const { return stop_errno_; }

private:
    static constexpr std::size_t NONE = SIZE_MAX;

    std::size_t block_end(std::size_t block) const;
    bool allocate(std::size_t block, int& failure);
    void populate(std::size_t begin, std::size_t end);
    void drop(std::size_t block);
    void keep_off(int cpu);
    void help();

    int fd_;
    std::uint8_t* map_;
    std::size_t size_;
    std::size_t blocks_;
    std::size_t writer_block_ = NONE;
    bool full_ = false;  // the disk had no room for a block: nothing more this run
    int stop_errno_ = 0;

    // Shared with the helper, under the mutex.
    std::mutex mutex_;
    std::condition_variable asked_;
    // Bytes from the start the disk surely holds: the writer enters blocks
    // in order from where the ring was left, and every block before that
    // was written or taken from the disk before.
    std::size_t allocated_ = 0;
    std::size_t entered_at_ = NONE;  // where the writer began in a block the helper had not prepared
    std::size_t wanted_ = NONE;      // the block the helper is to prepare next
    std::size_t unwanted_ = NONE;    // the block it is to drop
    std::size_t ready_ = NONE;       // the last block it prepared, room and pages
    int writer_cpu_ = -1;            // the processor the writer last entered a block on
    bool stopping_ = false;
    // The processors the program may use, and the one the helper keeps off
    // (-1: none); the helper's own.
    cpu_set_t allowed_{};
    int kept_off_ = -1;
    std::thread helper_;
};

}  // namespace sim
