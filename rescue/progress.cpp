// SPDX-License-Identifier: MIT
// Progress on standard error: numbers as ddrescue names them.
#include "rescue/progress.h"

#include <algorithm>
#include <cinttypes>

namespace rescue {

namespace {

// The shortest time between two drawings; show passes over it for a new phase or pass, the first
// drawing, or when told to draw now.
constexpr auto TERMINAL_INTERVAL = std::chrono::milliseconds(250);
constexpr auto LOG_INTERVAL = std::chrono::seconds(1);
constexpr auto CURRENT_WINDOW = std::chrono::seconds(1);
// Also how long samples are kept: show drops older ones, so no window passed to rate can usefully
// be longer.
constexpr auto REMAINING_WINDOW = std::chrono::seconds(30);
// Has to equal the number of lines the terminal branch of draw prints, since the cursor moves up
// by this many before a redraw.
constexpr int BLOCK_LINES = 5;

}  // namespace

std::string size_text(std::uint64_t bytes) {
    static constexpr const char* UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    std::uint64_t value = bytes;
    // Division cuts rather than rounds: 9999 stays "9999 B", 10000 gives "10 kB" and 10999999
    // gives "10 MB". The limit on `unit` keeps the index inside UNITS.
    while (value >= 10000 && unit < 6) {
        value /= 1000;
        ++unit;
    }
    return std::to_string(value) + " " + UNITS[unit];
}

std::string duration_text(double seconds) {
    if (seconds < 0) return "n/a";
    // Rounded before the unit is chosen, so 59.6 seconds reads "1m 00s" and not "60s".
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%" PRIu64 "s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 "m %02" PRIu64 "s", s / 60, s % 60);
    else if (s < 86400)
        std::snprintf(text, sizeof text, "%" PRIu64 "h %02" PRIu64 "m", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 "d %02" PRIu64 "h", s / 86400, s / 3600 % 24);
    return text;
}

Progress::Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

double Progress::seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

void Progress::note_read(std::uint64_t good, bool failed) {
    // The sector a command failed on counts as tried but not as rescued: 7 good sectors and a
    // failure add 7 here and 8 to tried_.
    rescued_ += good;
    tried_ += good + (failed ? 1 : 0);
    if (failed) read_errors_ += 1;
}

double Progress::rate(std::uint64_t Sample::*field, std::chrono::seconds window) const {
    const Clock::time_point now = Clock::now();
    // The member pointer names the counter inside a sample; the running total has to be the
    // matching one, or the difference means nothing.
    const std::uint64_t current = field == &Sample::rescued ? rescued_ : tried_;
    // From the newest sample at least `window` old, else the oldest there
    // is, else the start of the run.
    Clock::time_point since = started_;
    std::uint64_t then = 0;
    // Walks from the newest sample back and stops at the first one old enough. If none is, the
    // loop ends on the oldest, and with no samples the rate covers the whole run.
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        since = it->when;
        then = (*it).*field;
        if (now - it->when >= window) break;
    }
    const double elapsed = std::chrono::duration<double>(now - since).count();
    // The counters only grow, so the subtraction cannot wrap. The test avoids a division by zero
    // when no time has passed.
    return elapsed > 0 ? static_cast<double>(current - then) / elapsed : 0.0;
}

void Progress::show(const RescueState& state, bool now) {
    const Clock::time_point t = Clock::now();
    const bool new_phase = state.phase != shown_phase_ || state.pass != shown_pass_;
    if (!now && !new_phase && drawn_ && t - last_shown_ < (terminal_ ? TERMINAL_INTERVAL : LOG_INTERVAL)) return;
    last_shown_ = t;
    // Drawn before this moment's sample is added, so the rates are measured against earlier
    // samples and not against the present one.
    draw(state);
    samples_.push_back(Sample{t, rescued_, tried_});
    while (!samples_.empty() && t - samples_.front().when > REMAINING_WINDOW) samples_.pop_front();
    shown_phase_ = state.phase;
    shown_pass_ = state.pass;
}

void Progress::close(const RescueState& state) { show(state, true); }

void Progress::draw(const RescueState& state) {
    const BlockMap& map = state.map;
    auto bytes = [&](Status s) { return size_text(map.total(s) * SECTOR_BYTES); };
    const double current = rate(&Sample::rescued, CURRENT_WINDOW) * SECTOR_BYTES;
    // The floor keeps a drawing at the very start of the run from dividing by zero.
    const double average = rescued_ / std::max(seconds(), 1e-9) * SECTOR_BYTES;
    std::uint64_t left = map.total(Status::NonTried) + map.total(Status::NonTrimmed) + map.total(Status::NonScraped);
    // Bad sectors count as work left only in the two phases that go back to them; in the others
    // they would inflate the remaining time.
    if (state.phase == Phase::Retrying || state.phase == Phase::Recovering) left += map.total(Status::BadSector);
    const double tried_rate = rate(&Sample::tried, REMAINING_WINDOW);
    // Uses the rate of sectors tried, since failed reads use up the remaining work too. With 6000
    // sectors left at 200 a second it gives 30 seconds; with no rate it gives -1, which
    // duration_text shows as "n/a".
    const double remaining = left == 0 ? 0.0 : tried_rate > 0 ? static_cast<double>(left) / tried_rate : -1.0;
    const std::string ipos = size_text(state.position * SECTOR_BYTES);
    const std::string message = phase_message(state.phase, state.pass);
    const auto rate_text = [](double r) { return size_text(static_cast<std::uint64_t>(r)) + "/s"; };
    const std::uint64_t corrected = state.corrected.size();

    if (!terminal_) {
        std::fprintf(out_,
                     "%s: ipos %s, rescued %s, non-tried %s, non-trimmed %s, non-scraped %s, bad-sector %s, "
                     "bad areas %" PRIu64 ", read errors %" PRIu64 ", corrected here %" PRIu64
                     ", rate %s, remaining %s\n",
                     message.c_str(), ipos.c_str(), bytes(Status::Finished).c_str(), bytes(Status::NonTried).c_str(),
                     bytes(Status::NonTrimmed).c_str(), bytes(Status::NonScraped).c_str(),
                     bytes(Status::BadSector).c_str(), map.areas(Status::BadSector), read_errors_, corrected,
                     rate_text(current).c_str(), duration_text(remaining).c_str());
        // Output to a pipe or file may be buffered, so it is flushed for the line to appear at
        // once.
        std::fflush(out_);
        drawn_ = true;
        return;
    }
    // Moves the cursor back to the top of the block drawn before. The first drawing has none above
    // it and starts where the cursor is.
    if (drawn_) std::fprintf(out_, "\x1b[%dA", BLOCK_LINES);
    // The escape at the end of each line clears what a longer earlier text left to its right.
    std::fprintf(out_, "     ipos: %10s, non-trimmed: %10s,   current rate: %11s\x1b[K\n", ipos.c_str(),
                 bytes(Status::NonTrimmed).c_str(), rate_text(current).c_str());
    std::fprintf(out_, "  rescued: %10s, non-scraped: %10s,   average rate: %11s\x1b[K\n",
                 bytes(Status::Finished).c_str(), bytes(Status::NonScraped).c_str(), rate_text(average).c_str());
    std::fprintf(out_, "non-tried: %10s,  bad-sector: %10s,    read errors: %11" PRIu64 "\x1b[K\n",
                 bytes(Status::NonTried).c_str(), bytes(Status::BadSector).c_str(), read_errors_);
    std::fprintf(out_, "bad areas: %10" PRIu64 ", corr. here: %10" PRIu64 ", remaining time: %11s\x1b[K\n",
                 map.areas(Status::BadSector), corrected, duration_text(remaining).c_str());
    std::fprintf(out_, "%s\x1b[K\n", message.c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace rescue
