// SPDX-License-Identifier: MIT
// Notices a board that does not answer: a status port that reads the same
// busy value (0xFF, nothing on the bus, included) for longer than a bound
// on the host clock. Costs a compare and an increment per status read; the
// clock is read only once every CHECK_EVERY identical busy reads.
#pragma once

#include <cstdint>

namespace native {

class StuckStatusWatch {
public:
    // Milliseconds on a monotonic host clock.
    using NowFn = std::int64_t (*)();

    // Status register bit 7: the board is busy and owns the task file.
    static constexpr std::uint8_t STATUS_BUSY = 0x80;
    // At about a microsecond per read on the bus, the clock is read about
    // once a millisecond during a wait.
    static constexpr std::uint32_t CHECK_EVERY = 1024;

    StuckStatusWatch(std::int64_t bound_ms, NowFn now) : bound_ms_(bound_ms), now_(now) {}

    // Notes one status read; true once the same busy value has been read,
    // with no other port access between, for longer than the bound.
    bool stuck_after(std::uint8_t status) {
        if (!(status & STATUS_BUSY) || status != status_) {
            status_ = status;
            same_reads_ = 0;
            return false;
        }
        if (++same_reads_ % CHECK_EVERY != 0) return false;
        return bound_passed();
    }

    // Any other port access: the program is doing something, not waiting.
    void other_access() {
        status_ = 0;
        same_reads_ = 0;
    }

    // How long the current wait has lasted, as last measured.
    std::int64_t waited_ms() const { return waited_ms_; }

private:
    bool bound_passed();

    std::int64_t bound_ms_;
    NowFn now_;
    std::uint8_t status_ = 0;
    std::uint32_t same_reads_ = 0;
    std::int64_t since_ms_ = 0;
    std::int64_t waited_ms_ = 0;
};

}  // namespace native
