// SPDX-License-Identifier: MIT
// The rescue's phases, as ddrescue has them: copying (three passes over
// the sectors not yet tried, many sectors a command with the board's
// retries off, the first two skipping ahead past a failing area), trimming
// the edges of each failed area sector by sector, scraping what is left of
// it, retry passes with the board's retries on, and then a phase ddrescue
// cannot have: recovering each bad sector with seeks away and back, read
// long and the code's own correction beyond the board's span. After every
// command the image takes what was read; after every area (a read that
// fails begins one) and at least every second the image is flushed to the
// disk and the mapfile replaced in one step, so a kill at any instant
// leaves a mapfile that matches the image.
#pragma once

#include <cstdint>
#include <string>

#include "rescue/board.h"
#include "rescue/mapfile.h"
#include "rescue/progress.h"
#include "rescue/rescue.h"

namespace rescue {

// The most sectors a command of the copying phase reads (64 KiB), and the
// first distance it skips past a failing area; the skip doubles at each
// failure in a row, up to a hundredth of the drive.
inline constexpr int CLUSTER_SECTORS = 128;
inline constexpr std::uint64_t FIRST_SKIP_SECTORS = 128;

// A burst up to this long, found by this program's own decode, is as sure
// as the board's correction at its smaller span: such a sector is read.
inline constexpr int CERTAIN_BURST_BITS = 5;

struct RunSettings {
    std::string mapfile_path;
    int retry_passes = 0;
    Heading heading;
};

enum class StopReason {
    None,
    Signal,       // Ctrl-C, kill: the run goes on from the mapfile when started again
    WriteFailed,  // the image or the mapfile could not be written
    NoAnswer,     // the board stopped answering and a reset did not bring it back
};

class Rescuer {
public:
    Rescuer(Board& board, ImageFile& image, RescueState& state, const Geometry& geometry, const RunSettings& settings,
            Progress& progress);

    // Runs the phases from where the state stands to the end. False when
    // the run stopped before; stop_reason() and message() say why.
    bool run();

    StopReason stop_reason() const { return stop_reason_; }
    const std::string& message() const { return message_; }

private:
    // One command's worth of sectors from `first`, into the image.
    CommandResult read_into_image(std::uint64_t first, int count, bool retries);
    // The image on the disk, then the mapfile in one step. False once the run stops.
    bool commit();
    // A commit after a change of areas, else once in a while.
    bool checkpoint();
    bool keep_going();
    void stop(StopReason reason, const std::string& message);
    void begin(Phase phase, int pass);

    void copy_forward(int pass, bool skipping, bool resume);
    void copy_backward(int pass, bool resume);
    void trim();
    void scrape();
    void retry(int pass, bool resume);
    void recover(bool resume);
    void recover_sector(std::uint64_t lba);
    void read_long_sector(std::uint64_t lba);

    Board& board_;
    ImageFile& image_;
    RescueState& state_;
    Geometry geometry_;
    RunSettings settings_;
    Progress& progress_;
    std::uint64_t max_skip_ = FIRST_SKIP_SECTORS;
    int answerless_in_a_row_ = 0;
    bool area_changed_ = false;
    Progress::Clock::time_point last_commit_ = Progress::Clock::now();
    StopReason stop_reason_ = StopReason::None;
    std::string message_;
};

}  // namespace rescue
