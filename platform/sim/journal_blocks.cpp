// SPDX-License-Identifier: MIT
#include "platform/sim/journal_blocks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace sim {

namespace {

// Kernels before 5.14 have no page population (they refuse the advice as
// unknown); a write of what each page holds brings it in as the writer's
// first store would.
void touch_pages(std::uint8_t* begin, std::uint8_t* end) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::uint8_t* p = begin; p < end; p += page)
        std::atomic_ref<std::uint8_t>(*p).fetch_add(0, std::memory_order_relaxed);
}

}  // namespace

JournalBlocks::JournalBlocks(int fd, std::uint8_t* map, std::size_t size)
    : fd_(fd), map_(map), size_(size), blocks_((size + BLOCK_BYTES - 1) / BLOCK_BYTES) {
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) CPU_ZERO(&allowed_);
    writer_cpu_ = sched_getcpu();
    // The helper takes no signals: they all reach the program's own thread.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    helper_ = std::thread([this] { help(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

JournalBlocks::~JournalBlocks() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    asked_.notify_one();
    helper_.join();
}

std::size_t JournalBlocks::block_end(std::size_t block) const { return std::min((block + 1) * BLOCK_BYTES, size_); }

// Makes sure the disk holds `block` and so every block before it; false,
// with the reason in `failure`, when it has no room.
bool JournalBlocks::allocate(std::size_t block, int& failure) {
    const std::size_t begin = block * BLOCK_BYTES;
    const std::size_t end = block_end(block);
    {
        std::lock_guard lock(mutex_);
        if (end <= allocated_) return true;
    }
    failure = posix_fallocate(fd_, static_cast<off_t>(begin), static_cast<off_t>(end - begin));
    if (failure != 0 && failure != EOPNOTSUPP && failure != EINVAL) return false;
    std::lock_guard lock(mutex_);
    allocated_ = std::max(allocated_, end);
    return true;
}

// Brings the pages of [begin, end) in with one call rather than a fault
// each, those not in the page cache read from the disk together first.
void JournalBlocks::populate(std::size_t begin, std::size_t end) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    begin = begin / page * page;
    (void)posix_fadvise(fd_, static_cast<off_t>(begin), static_cast<off_t>(end - begin), POSIX_FADV_WILLNEED);
    if (madvise(map_ + begin, end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        touch_pages(map_ + begin, map_ + end);
}

void JournalBlocks::drop(std::size_t block) {
    const std::size_t begin = block * BLOCK_BYTES;
    (void)madvise(map_ + begin, block_end(block) - begin, MADV_DONTNEED);
}

bool JournalBlocks::enter(std::size_t offset) {
    if (full_) return false;
    const std::size_t block = offset / BLOCK_BYTES;
    int failure = 0;
    if (!allocate(block, failure)) {
        full_ = true;
        stop_errno_ = failure;
        return false;
    }
    const std::size_t left = writer_block_;
    writer_block_ = block;
    const std::size_t next = block + 1 == blocks_ ? 0 : block + 1;
    const int cpu = sched_getcpu();
    {
        std::lock_guard lock(mutex_);
        writer_cpu_ = cpu;
        if (ready_ != block) entered_at_ = offset;
        ready_ = NONE;
        if (left != NONE && left != block && left != next) unwanted_ = left;
        wanted_ = next == block ? NONE : next;
    }
    asked_.notify_one();
    return true;
}

// Narrows the helper's processors to those the program may use but `cpu`;
// where that leaves none, it keeps them all.
void JournalBlocks::keep_off(int cpu) {
    kept_off_ = cpu;
    cpu_set_t set = allowed_;
    if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set)) CPU_CLR(cpu, &set);
    if (CPU_COUNT(&set) == 0) set = allowed_;
    if (CPU_COUNT(&set) > 0) (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The writer's own block comes first, then the one it left, then the next.
void JournalBlocks::help() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [&] { return stopping_ || entered_at_ != NONE || unwanted_ != NONE || wanted_ != NONE; });
        if (stopping_) return;
        if (writer_cpu_ != kept_off_) {
            const int cpu = writer_cpu_;
            lock.unlock();
            keep_off(cpu);
            lock.lock();
            continue;
        }
        if (entered_at_ != NONE) {
            const std::size_t from = entered_at_;
            entered_at_ = NONE;
            lock.unlock();
            populate(from, end_of(from));
        } else if (unwanted_ != NONE) {
            const std::size_t block = unwanted_;
            unwanted_ = NONE;
            lock.unlock();
            drop(block);
        } else {
            const std::size_t block = wanted_;
            wanted_ = NONE;
            lock.unlock();
            int failure = 0;
            const bool ready = allocate(block, failure);
            if (ready) populate(block * BLOCK_BYTES, block_end(block));
            lock.lock();
            // The writer may have come to it meanwhile.
            if (ready && wanted_ == NONE && entered_at_ == NONE) ready_ = block;
            continue;
        }
        lock.lock();
    }
}

}  // namespace sim
