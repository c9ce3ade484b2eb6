// SPDX-License-Identifier: MIT
#include "platform/sim/pacer.h"

#include <time.h>

#include <algorithm>

namespace sim {

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
// Far beyond any wait, and far from the end of the 64-bit range.
constexpr double LONGEST_NS = 4e18;

class HostWallClock final : public WallClock {
public:
    std::int64_t now_ns() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
    }
    // An absolute deadline: however late the sleep starts, it ends on time,
    // so the error of one wait is not carried into the next.
    void sleep_until(std::int64_t deadline_ns) override {
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_S);
        deadline.tv_nsec = static_cast<long>(deadline_ns % NS_PER_S);
        // A signal ends it early (EINTR); the caller looks at the clock.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
};

}  // namespace

WallClock& host_wall_clock() {
    static HostWallClock clock;
    return clock;
}

std::int64_t Pacer::due_ns(std::uint64_t board_ns) const {
    const double wall = static_cast<double>(board_ns - board_origin_ns_) / pace_;
    return wall_origin_ns_ + static_cast<std::int64_t>(std::min(wall, LONGEST_NS));
}

void Pacer::keep_pace(std::uint64_t board_ns) {
    std::int64_t now = clock_.now_ns();
    // The first access, or a board clock that started again (a power cycle).
    if (!started_ || board_ns < board_origin_ns_) {
        started_ = true;
        wall_origin_ns_ = now;
        board_origin_ns_ = board_ns;
        return;
    }
    const std::int64_t due = due_ns(board_ns);
    if (now - due > MAX_LAG_NS) {
        // The board stood still (the program waited for a key) or the host
        // could not keep up: that time is not made up by running unpaced;
        // the board goes on from here, MAX_LAG_NS behind.
        wall_origin_ns_ = now - MAX_LAG_NS;
        board_origin_ns_ = board_ns;
        return;
    }
    while (now < due) {
        if (stop_asked_ != nullptr && stop_asked_()) return;
        clock_.sleep_until(std::min(due, now + SLICE_NS));
        now = clock_.now_ns();
    }
}

std::uint64_t Pacer::checkpoint_board_ns() const {
    const double board = static_cast<double>(CHECKPOINT_NS) * pace_;
    return static_cast<std::uint64_t>(std::clamp(board, 1.0, LONGEST_NS));
}

}  // namespace sim
