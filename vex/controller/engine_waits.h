// SPDX-License-Identifier: MIT
// The status waits of the command engine and what happens when one of them
// gives up. Inline: every command makes several, and each should cost the
// one backend call its poll is.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "vex/controller/controller.h"

// The board raises DRQ for every block it moves and ends every command, so
// on a working board these waits always end. The bound only keeps vex from
// hanging on a board that has stopped answering: 20 million status reads is
// about 20 seconds of ISA bus reads on real hardware, far beyond the longest
// recalibrate or retried read, and a few seconds on the simulated board.
inline constexpr std::int32_t WAIT_LIMIT_POLLS = 20'000'000;
// A wait gives up after the read that finds the count at the bound.
inline constexpr std::uint64_t WAIT_LIMIT_READS = WAIT_LIMIT_POLLS + 1;

// Set when a wait of the current command gave up; every later wait of the
// same command then returns at once, so a dead board costs one bound, not
// one per block. `run_command` clears it and reports it.
extern bool controller_gave_up;

// Reads the status until it meets `stop`, at most `max_reads` times. Under
// logall every read goes through `read_status`, which keeps the status
// history; otherwise the platform makes the reads in one step.
inline platform::PollResult poll_status(const platform::StatusCondition& stop, std::uint64_t max_reads) {
    if (controller_part::settings.logging_mode & log_level::ALL)
        return platform::poll_by_reads([] { return static_cast<std::uint8_t>(read_status()); }, stop, max_reads);
    return platform::port_poll_until(at::port::STATUS_R, stop, max_reads);
}

// A wait of the engine: none once the controller has given up, and one that
// reaches its bound gives up.
inline platform::PollResult wait_until(const platform::StatusCondition& stop) {
    if (controller_gave_up) return {};
    const platform::PollResult poll = poll_status(stop, WAIT_LIMIT_READS);
    if (!poll.met) controller_gave_up = true;
    return poll;
}

// Waits until the status shows DRQ. False when the wait gave up, or when
// the board ended the command with an error instead of asking for data:
// some AT controllers end a command they reject (aborted, ID not found)
// without ever asking for data; the status phase that follows reports that
// error, so there is nothing more to wait for.
inline bool wait_for_drq() {
    static constexpr auto drq_or_refused =
        platform::StatusCondition::bits_are(at::status::DRQ, at::status::DRQ) |
        platform::StatusCondition::bits_are(at::status::BUSY | at::status::ERROR, at::status::ERROR);
    const platform::PollResult poll = wait_until(drq_or_refused);
    return poll.met && (poll.status & at::status::DRQ) != 0;
}

// Waits while the status shows busy. False when the wait gave up.
inline bool wait_while_busy() {
    static constexpr auto not_busy = platform::StatusCondition::bits_are(at::status::BUSY, 0);
    return wait_until(not_busy).met;
}
