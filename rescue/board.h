// SPDX-License-Identifier: MIT
// The board's commands that leave the media as it is, issued through the
// task file with every wait bounded: read, read long, seek, recalibrate,
// the configuration block (0xEC, which an ATA disk answers with its
// identify data), and initialise drive parameters, which sets how a
// command of many sectors moves from track to track.
#pragma once

#include <cstdint>

#include "rescue/rescue.h"

namespace rescue {

// How a command ended.
struct CommandResult {
    int good = 0;             // sectors delivered in order from the first, clean or corrected
    bool failed = false;      // the sector after those failed; `error` says how
    bool no_answer = false;   // a wait reached its bound: the board stopped answering
    bool corrected = false;   // one of the good sectors needed the board's correction
    std::uint8_t status = 0;  // the last status read
    std::uint8_t error = 0;   // the error register when the command failed
};

// The commands sent, by kind, for the summary.
struct CommandCounts {
    std::uint64_t read = 0;
    std::uint64_t read_long = 0;
    std::uint64_t seek = 0;
    std::uint64_t recalibrate = 0;
    std::uint64_t configuration = 0;
    std::uint64_t initialize = 0;
    std::uint64_t resets = 0;
};

// The most sectors one command may ask for.
inline constexpr int MAX_COMMAND_SECTORS = 256;

class Board {
public:
    explicit Board(int drive) : drive_(drive) {}

    // Selects the drive; false when it does not show ready.
    bool select(std::uint8_t& status);
    // The 256 words of command 0xEC; false when the board refuses it or
    // does not answer.
    bool read_config_block(std::uint16_t* words);
    // Tells the board the geometry multi-sector commands move on by.
    bool initialize(const Geometry& geometry);

    // Reads `count` sectors (1..MAX_COMMAND_SECTORS) from `start` into
    // `data` (count x 512 bytes), with the board's retries or without.
    // The board ends a command early after a block it corrected; `good`
    // then falls short of `count` with no failure.
    CommandResult read(const Chs& start, int count, bool retries, std::uint8_t* data);
    // One sector with its check bytes (519 bytes), uncorrected when the
    // board finds the burst too long. The codeword is in `codeword` when
    // the command succeeded or failed with an uncorrectable data error
    // alone; otherwise no data came from the sector.
    CommandResult read_long(const Chs& sector, bool retries, std::uint8_t* codeword);
    CommandResult seek(int cylinder);
    CommandResult recalibrate();
    // Resets the board (the fixed-disk control register) and sets the
    // geometry again; false when it stays busy.
    bool reset(const Geometry& geometry);

    const CommandCounts& counts() const { return counts_; }

private:
    void load_task_file(const Chs& at, int count);
    CommandResult issue_without_data(std::uint8_t opcode);

    int drive_;
    CommandCounts counts_;
};

}  // namespace rescue
