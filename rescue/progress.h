// SPDX-License-Identifier: MIT
// The rescue's progress on standard error, with ddrescue's words: on a
// terminal a block of five lines redrawn in place at most four times a
// second, elsewhere (a log, a pipe) one line at most every second and at
// each new phase.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "rescue/board.h"
#include "rescue/mapfile.h"

namespace rescue {

// Sizes as ddrescue shows them: decimal units, at most four digits before
// the unit moves on (9999 B, 10 kB, 9999 kB, 10 MB, ...).
std::string size_text(std::uint64_t bytes);
// "35s", "2m 30s", "1h 05m", "3d 04h"; "n/a" when unknown (negative).
std::string duration_text(double seconds);

class Progress {
public:
    using Clock = std::chrono::steady_clock;

    Progress(std::FILE* out, bool terminal);

    // A command read `good` sectors; `failed` when it ended on a sector it
    // could not read.
    void note_read(std::uint64_t good, bool failed);
    // Shows the state when it is time to (at once with `now`).
    void show(const RescueState& state, bool now);
    // Shows the state a last time and leaves it standing.
    void close(const RescueState& state);

    std::uint64_t read_errors() const { return read_errors_; }
    double seconds() const;

private:
    struct Sample {
        Clock::time_point when;
        std::uint64_t rescued = 0;  // sectors read this run
        std::uint64_t tried = 0;    // sectors tried this run
    };
    void draw(const RescueState& state);
    // Sectors a second over the samples of the last `window`.
    double rate(std::uint64_t Sample::*field, std::chrono::seconds window) const;

    std::FILE* out_;
    bool terminal_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_shown_{};
    bool drawn_ = false;
    Phase shown_phase_ = Phase::Finished;
    int shown_pass_ = 0;
    std::uint64_t rescued_ = 0;
    std::uint64_t tried_ = 0;
    std::uint64_t read_errors_ = 0;
    std::deque<Sample> samples_;
};

// What a run did, for the summary at its end.
struct RunReport {
    std::string image;
    std::string mapfile;
    int drive = 0;
    Geometry geometry;
    std::string geometry_source;
    bool finished = false;
    std::string stopped;  // why the run stopped before the end
    CommandCounts commands;
    std::uint64_t read_errors = 0;
    double seconds = 0;
};

// The line standard error ends with.
std::string summary_line(const RescueState& state, const RunReport& report);
// The summary as JSON, for --json.
std::string summary_json(const RescueState& state, const RunReport& report);

}  // namespace rescue
