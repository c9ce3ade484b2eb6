// SPDX-License-Identifier: MIT
// The status waits of the command engine and what happens when one of them
// gives up.
#pragma once

#include <cstdint>

#include "platform/platform.h"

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
platform::PollResult poll_status(const platform::StatusCondition& stop, std::uint64_t max_reads);

// Waits, through `poll_status`, until the status shows DRQ. False when the
// wait gave up, or when the board ended the command with an error instead
// of asking for data.
bool wait_for_drq();

// Waits, through `poll_status`, while the status shows busy. False when the
// wait gave up.
bool wait_while_busy();
