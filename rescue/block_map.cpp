// SPDX-License-Identifier: MIT
// The drive's sectors by status, kept as the fewest blocks.
#include <algorithm>

#include "rescue/rescue.h"

namespace rescue {

// Keeps the drive's sectors covered from 0 to sectors_ without gap or overlap, in a map keyed by
// each block's first sector. Changes go through add and remove, which keep the sector totals and
// block counts per status in step with the map. set cuts the map at both ends of a range, replaces
// what lies between and merges the result with its neighbours, so adjacent blocks differ in
// status. The searches rely on this order and coverage.
BlockMap::BlockMap(std::uint64_t sectors) : sectors_(sectors) {
    if (sectors > 0) add(0, sectors, Status::NonTried);
}

int BlockMap::index(Status status) {
    switch (status) {
        case Status::NonTried: return 0;
        case Status::NonTrimmed: return 1;
        case Status::NonScraped: return 2;
        case Status::BadSector: return 3;
        case Status::Finished: return 4;
    }
    return 0;
}

// emplace leaves an existing entry alone while the totals still rise, so a block that starts at
// `first` must be removed before this call.
void BlockMap::add(std::uint64_t first, std::uint64_t count, Status status) {
    blocks_.emplace(first, Block{first, count, status});
    totals_[index(status)] += count;
    areas_[index(status)] += 1;
}

void BlockMap::remove(std::map<std::uint64_t, Block>::iterator it) {
    totals_[index(it->second.status)] -= it->second.count;
    areas_[index(it->second.status)] -= 1;
    blocks_.erase(it);
}

Status BlockMap::status_of(std::uint64_t sector) const {
    auto it = blocks_.upper_bound(sector);
    if (it == blocks_.begin()) return Status::NonTried;
    return std::prev(it)->second.status;
}

// Makes `sector` the first sector of a block (when it lies inside one).
void BlockMap::split_at(std::uint64_t sector) {
    if (sector == 0 || sector >= sectors_) return;
    auto it = blocks_.upper_bound(sector);
    // A copy, because remove erases the entry it came from. Splitting sectors 0 to 99 at 40 leaves
    // blocks of 40 and 60 sectors.
    const Block whole = std::prev(it)->second;
    if (whole.first == sector) return;
    remove(std::prev(it));
    add(whole.first, sector - whole.first, whole.status);
    add(sector, whole.end() - sector, whole.status);
}

// Joins the block at `first` with its neighbours of the same status.
void BlockMap::merge_around(std::uint64_t first) {
    auto it = blocks_.find(first);
    if (it == blocks_.end()) return;
    if (it != blocks_.begin()) {
        auto before = std::prev(it);
        if (before->second.status == it->second.status) {
            const Block joined{before->second.first, before->second.count + it->second.count, it->second.status};
            remove(it);
            remove(before);
            add(joined.first, joined.count, joined.status);
            // Both old entries are erased by now; the right neighbour is compared with the joined
            // block.
            it = blocks_.find(joined.first);
        }
    }
    auto after = std::next(it);
    if (after != blocks_.end() && after->second.status == it->second.status) {
        const Block joined{it->second.first, it->second.count + after->second.count, it->second.status};
        remove(after);
        remove(it);
        add(joined.first, joined.count, joined.status);
    }
}

void BlockMap::set(std::uint64_t first, std::uint64_t count, Status status) {
    if (first >= sectors_ || count == 0) return;
    // count is clamped before the sum, so a huge one runs to the end of the drive instead of
    // wrapping. With 100 sectors, first 90 and count 50, end is 100.
    const std::uint64_t end = std::min(sectors_, first + std::min(count, sectors_));
    split_at(first);
    split_at(end);
    // The iterator moves on before remove erases the entry it pointed to.
    for (auto it = blocks_.lower_bound(first); it != blocks_.end() && it->first < end;) remove(it++);
    add(first, end - first, status);
    merge_around(first);
}

std::optional<Block> BlockMap::next(std::uint64_t from, Status status) const {
    // The block holding `from` starts at or before it, so the search steps back one from the first
    // block after it.
    auto it = blocks_.upper_bound(from);
    if (it != blocks_.begin()) --it;
    for (; it != blocks_.end(); ++it) {
        const Block& b = it->second;
        if (b.status != status || b.end() <= from) continue;
        const std::uint64_t first = std::max(b.first, from);
        return Block{first, b.end() - first, status};
    }
    return std::nullopt;
}

std::optional<Block> BlockMap::previous(std::uint64_t before, Status status) const {
    auto it = blocks_.lower_bound(before);
    while (it != blocks_.begin()) {
        --it;
        const Block& b = it->second;
        if (b.status != status) continue;
        // Sectors from `before` on are cut off: a block of sectors 10 to 29 with `before` 20 comes
        // back as 10 to 19.
        const std::uint64_t end = std::min(b.end(), before);
        return Block{b.first, end - b.first, status};
    }
    return std::nullopt;
}

std::vector<Block> BlockMap::blocks() const {
    std::vector<Block> list;
    list.reserve(blocks_.size());
    for (const auto& [first, block] : blocks_) list.push_back(block);
    return list;
}

}  // namespace rescue
