// The status waits of the command engine and what happens when one of them
// gives up.
#pragma once

#include <cstdint>

// The board raises DRQ for every block it moves and ends every command, so
// on a working board these waits always end. The bound only keeps vex from
// hanging on a board that has stopped answering: 20 million status reads is
// about 20 seconds of ISA bus reads on real hardware, far beyond the longest
// recalibrate or retried read, and a few seconds on the simulated board.
inline constexpr std::int32_t WAIT_LIMIT_POLLS = 20'000'000;

// Set when a wait of the current command gave up; every later wait of the
// same command then returns at once, so a dead board costs one bound, not
// one per block. `run_command` clears it and reports it.
extern bool controller_gave_up;

// Waits, through `read_status`, until the status shows DRQ. False when the
// wait gave up, or when the board ended the command with an error instead
// of asking for data.
bool wait_for_drq();

// Waits, through `read_status`, while the status shows busy. False when the
// wait gave up.
bool wait_while_busy();
