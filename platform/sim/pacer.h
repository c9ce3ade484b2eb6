// SPDX-License-Identifier: MIT
// Keeps a paced machine's board clock from running ahead of wall time x
// pace. The board calls `keep_pace` with its clock at the accesses that
// could overtake wall time (a status read at its checkpoints, a command
// write); the call sleeps in the kernel until wall time has caught up. The
// board's answers, counts and clock are those of an unpaced run: only wall
// time changes.
#pragma once

#include <cstdint>

namespace sim {

// The host's monotonic clock, and a sleep until an instant of it.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::int64_t now_ns() = 0;
    // Returns at `deadline_ns`, or sooner when a signal arrives.
    virtual void sleep_until(std::int64_t deadline_ns) = 0;
};

// CLOCK_MONOTONIC and clock_nanosleep with an absolute deadline.
WallClock& host_wall_clock();

class Pacer {
public:
    // How long a sleep lasts at most before the stop request is looked at
    // again (a signal also ends it at once).
    static constexpr std::int64_t SLICE_NS = 10'000'000;
    // How far the board may fall behind wall time and then run unpaced to
    // make it up (the host was busy elsewhere for a moment); beyond it the
    // board was idle (the program waited for the operator), and that time
    // is not made up.
    static constexpr std::int64_t MAX_LAG_NS = 20'000'000;
    // Wall time between the checkpoints of a long run of status reads.
    static constexpr std::int64_t CHECKPOINT_NS = 5'000'000;

    // `pace` > 0: drive time runs `pace` times wall time. `stop_asked`, when
    // given, tells whether the program has been asked to stop; a sleep
    // then ends early, and the program's next access through the platform
    // honours the request.
    Pacer(double pace, WallClock& clock, bool (*stop_asked)() = nullptr)
        : pace_(pace), clock_(clock), stop_asked_(stop_asked) {}

    // Returns once wall time has reached the instant that board time
    // `board_ns` stands for; the first call sets where both clocks start.
    void keep_pace(std::uint64_t board_ns);

    // Board time between two checkpoints of a run of status reads.
    std::uint64_t checkpoint_board_ns() const;

    double pace() const { return pace_; }

private:
    std::int64_t due_ns(std::uint64_t board_ns) const;

    double pace_;
    WallClock& clock_;
    bool (*stop_asked_)();
    bool started_ = false;
    std::int64_t wall_origin_ns_ = 0;
    std::uint64_t board_origin_ns_ = 0;
};

}  // namespace sim
