// SPDX-License-Identifier: MIT
// The phases of the rescue and the bookkeeping after every command.
#include "rescue/rescuer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/at_controller.h"
#include "platform/ecc/ecc.h"

namespace rescue {

namespace {

// Failures in a row without an answer from the board, each followed by a
// reset, before the rescue gives up.
constexpr int MAX_ANSWERLESS_IN_A_ROW = 3;

// While every read succeeds the mapfile is replaced at most this often; a
// failure, which begins a new area, replaces it at once.
constexpr auto COMMIT_INTERVAL = std::chrono::seconds(1);

// Error bits that say a sector gave no data at all.
constexpr std::uint8_t NO_DATA_BITS =
    at::error_bit::BAD_BLOCK | at::error_bit::ID_NOT_FOUND | at::error_bit::ABORTED | at::error_bit::DAM_NOT_FOUND;

std::uint8_t sector_buffer[MAX_COMMAND_SECTORS * SECTOR_BYTES];

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "signal " + std::to_string(signal_number);
    }
}

}  // namespace

Rescuer::Rescuer(Board& board, ImageFile& image, RescueState& state, const Geometry& geometry,
                 const RunSettings& settings, Progress& progress)
    : board_(board),
      image_(image),
      state_(state),
      geometry_(geometry),
      settings_(settings),
      progress_(progress),
      max_skip_(std::max(FIRST_SKIP_SECTORS, geometry.total_sectors() / 100)) {}

void Rescuer::stop(StopReason reason, const std::string& message) {
    if (stop_reason_ != StopReason::None) return;
    stop_reason_ = reason;
    message_ = message;
}

bool Rescuer::keep_going() {
    if (stop_reason_ == StopReason::None && stop_requested() != 0)
        stop(StopReason::Signal, "stopped by " + signal_name(stop_requested()));
    return stop_reason_ == StopReason::None;
}

bool Rescuer::checkpoint() {
    if (!area_changed_ && Progress::Clock::now() - last_commit_ < COMMIT_INTERVAL) {
        progress_.show(state_, false);
        return true;
    }
    return commit();
}

bool Rescuer::commit() {
    area_changed_ = false;
    last_commit_ = Progress::Clock::now();
    std::string error;
    if (!image_.flush(error) ||
        !save_mapfile(settings_.mapfile_path, mapfile_text(state_, settings_.heading, local_time_text()), error)) {
        stop(StopReason::WriteFailed, error);
        return false;
    }
    progress_.show(state_, false);
    return true;
}

void Rescuer::begin(Phase phase, int pass) {
    state_.phase = phase;
    state_.pass = pass;
    progress_.show(state_, true);
}

CommandResult Rescuer::read_into_image(std::uint64_t first, int count, bool retries) {
    CommandResult result = board_.read(chs_of(geometry_, first), count, retries, sector_buffer);
    if (result.no_answer) {
        // What came before the silence stands; the sector it stopped at
        // counts as failed, and the board is reset for the next command.
        result.failed = true;
        if (++answerless_in_a_row_ >= MAX_ANSWERLESS_IN_A_ROW || !board_.reset(geometry_))
            stop(StopReason::NoAnswer, "the board stopped answering (status " + hex_byte(result.status) +
                                           ") and a reset did not bring it back");
    } else {
        answerless_in_a_row_ = 0;
    }
    if (result.good == 0 && !result.failed) result.failed = true;  // ended with nothing and no reason
    if (result.failed || state_.phase == Phase::Retrying || state_.phase == Phase::Recovering) area_changed_ = true;
    progress_.note_read(static_cast<std::uint64_t>(result.good), result.failed);
    if (result.good > 0) {
        std::string error;
        if (!image_.write_sectors(first, sector_buffer, static_cast<std::uint64_t>(result.good), error)) {
            stop(StopReason::WriteFailed, error);
            result.good = 0;
            return result;
        }
        // Read by the board: no longer a sector corrected here.
        state_.corrected.erase(state_.corrected.lower_bound(first), state_.corrected.lower_bound(first + result.good));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

void Rescuer::copy_forward(int pass, bool skipping, bool resume) {
    begin(Phase::Copying, pass);
    std::uint64_t position = resume ? state_.position : 0;
    std::uint64_t skip = FIRST_SKIP_SECTORS;
    while (keep_going()) {
        const std::optional<Block> block = state_.map.next(position, Status::NonTried);
        if (!block) break;
        const std::uint64_t first = block->first;
        const int count = static_cast<int>(std::min<std::uint64_t>(CLUSTER_SECTORS, block->count));
        state_.position = first;
        const CommandResult r = read_into_image(first, count, false);
        if (stop_reason_ == StopReason::WriteFailed) break;
        state_.map.set(first, static_cast<std::uint64_t>(r.good), Status::Finished);
        if (r.failed) {
            state_.map.set(first + r.good, static_cast<std::uint64_t>(count - r.good), Status::NonTrimmed);
            position = first + count;
            if (skipping) {
                position += skip;
                skip = std::min(skip * 2, max_skip_);
            }
        } else {
            position = first + r.good;
            if (r.good == count) skip = FIRST_SKIP_SECTORS;
        }
        state_.position = std::min(position, geometry_.total_sectors());
        if (!checkpoint()) break;
    }
}

void Rescuer::copy_backward(int pass, bool resume) {
    begin(Phase::Copying, pass);
    std::uint64_t end = resume ? state_.position : geometry_.total_sectors();
    std::uint64_t skip = FIRST_SKIP_SECTORS;
    while (keep_going()) {
        const std::optional<Block> block = state_.map.previous(end, Status::NonTried);
        if (!block) break;
        const int count = static_cast<int>(std::min<std::uint64_t>(CLUSTER_SECTORS, block->count));
        const std::uint64_t first = block->end() - count;
        state_.position = block->end();
        const CommandResult r = read_into_image(first, count, false);
        if (stop_reason_ == StopReason::WriteFailed) break;
        state_.map.set(first, static_cast<std::uint64_t>(r.good), Status::Finished);
        if (r.failed) {
            state_.map.set(first + r.good, static_cast<std::uint64_t>(count - r.good), Status::NonTrimmed);
            end = first > skip ? first - skip : 0;
            skip = std::min(skip * 2, max_skip_);
        } else {
            // A command ended early after a corrected sector leaves the
            // rest of its stretch to the next one.
            end = r.good == count ? first : block->end();
            if (r.good == count) skip = FIRST_SKIP_SECTORS;
        }
        state_.position = end;
        if (!checkpoint()) break;
    }
}

// ---------------------------------------------------------------------------
// Trimming and scraping
// ---------------------------------------------------------------------------

// A stretch trimmed, or scraped, takes another status, so both phases go
// on after a stop by starting again at the beginning.
void Rescuer::trim() {
    begin(Phase::Trimming, 1);
    std::uint64_t position = 0;
    const std::uint64_t sectors = geometry_.total_sectors();
    while (keep_going()) {
        const std::optional<Block> block = state_.map.next(position, Status::NonTrimmed);
        if (!block) break;
        const std::uint64_t end = block->end();
        std::uint64_t lead = block->first;
        state_.position = lead;
        // The leading edge, forwards until a sector fails. An edge that
        // already touches a bad sector counts as trimmed.
        if (lead == 0 || state_.map.status_of(lead - 1) != Status::BadSector) {
            while (lead < end && keep_going()) {
                const int count = static_cast<int>(std::min<std::uint64_t>(CLUSTER_SECTORS, end - lead));
                const CommandResult r = read_into_image(lead, count, false);
                if (stop_reason_ == StopReason::WriteFailed) return;
                state_.map.set(lead, static_cast<std::uint64_t>(r.good), Status::Finished);
                lead += r.good;
                if (r.failed) {
                    state_.map.set(lead, 1, Status::BadSector);
                    lead += 1;
                }
                state_.position = lead;
                if (!checkpoint() || r.failed) break;
            }
        }
        // The trailing edge, backwards a cluster at a time, each read
        // forwards sector after sector (reading a drive backwards one
        // sector at a time waits a revolution for each); the first cluster
        // in which a sector fails holds the edge.
        std::uint64_t trail = end;
        if (end >= sectors || state_.map.status_of(end) != Status::BadSector) {
            bool edge_found = false;
            while (trail > lead && !edge_found && keep_going()) {
                const std::uint64_t first = trail - std::min<std::uint64_t>(CLUSTER_SECTORS, trail - lead);
                std::uint64_t at = first;
                while (at < trail && keep_going()) {
                    const CommandResult r = read_into_image(at, static_cast<int>(trail - at), false);
                    if (stop_reason_ == StopReason::WriteFailed) return;
                    state_.map.set(at, static_cast<std::uint64_t>(r.good), Status::Finished);
                    at += r.good;
                    if (r.failed) {
                        state_.map.set(at, 1, Status::BadSector);
                        at += 1;
                        edge_found = true;
                    }
                    state_.position = at;
                    if (!checkpoint()) return;
                }
                if (at < trail) break;  // stopped: the rest stays non-trimmed
                trail = first;
            }
        }
        if (!keep_going()) break;
        if (trail > lead) state_.map.set(lead, trail - lead, Status::NonScraped);
        position = end;
        state_.position = end;
        if (!checkpoint()) break;
    }
}

void Rescuer::scrape() {
    begin(Phase::Scraping, 1);
    std::uint64_t position = 0;
    while (keep_going()) {
        const std::optional<Block> block = state_.map.next(position, Status::NonScraped);
        if (!block) break;
        // The board reads the sectors one after the other and stops at the
        // first it cannot read, so a command of several is the same as
        // reading them one by one, without a revolution lost on each.
        const std::uint64_t first = block->first;
        const int count = static_cast<int>(std::min<std::uint64_t>(CLUSTER_SECTORS, block->count));
        state_.position = first;
        const CommandResult r = read_into_image(first, count, false);
        if (stop_reason_ == StopReason::WriteFailed) break;
        state_.map.set(first, static_cast<std::uint64_t>(r.good), Status::Finished);
        position = first + r.good;
        if (r.failed) {
            state_.map.set(position, 1, Status::BadSector);
            position += 1;
        }
        state_.position = position;
        if (!checkpoint()) break;
    }
}

// ---------------------------------------------------------------------------
// Retrying and recovering
// ---------------------------------------------------------------------------

void Rescuer::retry(int pass, bool resume) {
    begin(Phase::Retrying, pass);
    if (pass % 2 == 1) {
        std::uint64_t position = resume ? state_.position : 0;
        while (keep_going()) {
            const std::optional<Block> block = state_.map.next(position, Status::BadSector);
            if (!block) break;
            const std::uint64_t first = block->first;
            const int count = static_cast<int>(std::min<std::uint64_t>(CLUSTER_SECTORS, block->count));
            state_.position = first;
            const CommandResult r = read_into_image(first, count, true);
            if (stop_reason_ == StopReason::WriteFailed) break;
            state_.map.set(first, static_cast<std::uint64_t>(r.good), Status::Finished);
            position = first + r.good + (r.failed ? 1 : 0);
            state_.position = position;
            if (!checkpoint()) break;
        }
        return;
    }
    std::uint64_t end = resume ? state_.position : geometry_.total_sectors();
    while (keep_going()) {
        const std::optional<Block> block = state_.map.previous(end, Status::BadSector);
        if (!block) break;
        const std::uint64_t sector = block->end() - 1;
        state_.position = block->end();
        const CommandResult r = read_into_image(sector, 1, true);
        if (stop_reason_ == StopReason::WriteFailed) break;
        if (!r.failed) state_.map.set(sector, 1, Status::Finished);
        end = sector;
        state_.position = end;
        if (!checkpoint()) break;
    }
}

void Rescuer::recover(bool resume) {
    begin(Phase::Recovering, 1);
    std::uint64_t position = resume ? state_.position : 0;
    while (keep_going()) {
        const std::optional<Block> block = state_.map.next(position, Status::BadSector);
        if (!block) break;
        state_.position = block->first;
        recover_sector(block->first);
        if (stop_reason_ == StopReason::WriteFailed) break;
        position = block->first + 1;
        state_.position = position;
        if (!checkpoint()) break;
    }
}

// One bad sector's last chances: a read with the board's retries tells how
// it fails now; an ID not found gets seeks to neighbouring cylinders and
// back, and a recalibration, before it is given up; a data error too long
// for the board gets read long and the code's own correction.
void Rescuer::recover_sector(std::uint64_t lba) {
    CommandResult r = read_into_image(lba, 1, true);
    if (!r.failed) {
        state_.map.set(lba, 1, Status::Finished);
        return;
    }
    if (!keep_going() || r.no_answer) return;
    if (r.error & at::error_bit::ID_NOT_FOUND) {
        const int cylinder = chs_of(geometry_, lba).cylinder;
        std::vector<int> away;
        for (int step : {1, -1, 8, -8}) {
            const int c = cylinder + step;
            if (c >= 0 && c < geometry_.cylinders && std::find(away.begin(), away.end(), c) == away.end())
                away.push_back(c);
        }
        for (std::size_t i = 0; i <= away.size() && (r.error & at::error_bit::ID_NOT_FOUND); ++i) {
            if (i < away.size()) {
                if (board_.seek(away[i]).no_answer) return;
            } else {
                if (board_.recalibrate().no_answer) return;
            }
            r = read_into_image(lba, 1, true);
            if (!r.failed) {
                state_.map.set(lba, 1, Status::Finished);
                return;
            }
            if (!keep_going() || r.no_answer) return;
        }
    }
    if ((r.error & at::error_bit::UNCORRECTABLE) && !(r.error & NO_DATA_BITS)) read_long_sector(lba);
}

namespace {

// A codeword read long, decoded with the code's longest correction: what
// it says about the sector's data.
struct LongRead {
    bool have = false;  // a codeword came from the sector
    ecc::Decoded decoded;
    std::uint8_t data[SECTOR_BYTES] = {};
};

LongRead read_long_once(Board& board, const Chs& chs) {
    LongRead read;
    std::uint8_t codeword[ecc::CODEWORD_BYTES];
    const CommandResult r = board.read_long(chs, true, codeword);
    const bool data_error_alone = r.failed && (r.error & at::error_bit::UNCORRECTABLE) && !(r.error & NO_DATA_BITS);
    if (r.no_answer || (r.failed && !data_error_alone)) return read;
    read.have = true;
    read.decoded = ecc::decode(codeword, codeword + SECTOR_BYTES, ecc::MAX_CORRECTABLE_BURST);
    std::memcpy(read.data, codeword, SECTOR_BYTES);
    return read;
}

bool certain(const LongRead& read) {
    return read.have &&
           (read.decoded.outcome == ecc::Outcome::Clean ||
            (read.decoded.outcome == ecc::Outcome::Corrected && read.decoded.burst_bits <= CERTAIN_BURST_BITS));
}

}  // namespace

// Two reads long: a codeword the code finds clean, or corrects within the
// board's smaller span, is as good as a read. A longer burst (up to the
// longest the code is sure to correct, where no other burst of that length
// explains the codeword) is taken only when the second read decodes to the
// same data; the data goes into the image and the sector, still a bad
// sector in the mapfile, is listed as corrected here.
void Rescuer::read_long_sector(std::uint64_t lba) {
    const Chs chs = chs_of(geometry_, lba);
    const LongRead first = read_long_once(board_, chs);
    if (!first.have || first.decoded.outcome == ecc::Outcome::Uncorrectable) return;
    const LongRead* chosen = &first;
    LongRead second;
    if (!certain(first)) {
        second = read_long_once(board_, chs);
        if (!second.have || second.decoded.outcome == ecc::Outcome::Uncorrectable) return;
        if (certain(second))
            chosen = &second;
        else if (std::memcmp(first.data, second.data, SECTOR_BYTES) != 0)
            return;  // two corrections that disagree: at least one is wrong
    }
    std::string error;
    if (!image_.write_sectors(lba, chosen->data, 1, error)) {
        stop(StopReason::WriteFailed, error);
        return;
    }
    if (certain(*chosen)) {
        state_.map.set(lba, 1, Status::Finished);
        state_.corrected.erase(lba);
        area_changed_ = true;
        return;
    }
    state_.corrected[lba] = CorrectedSector{lba, chosen->decoded.burst_bits, chosen->decoded.byte_offset};
    area_changed_ = true;
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

bool Rescuer::run() {
    struct Step {
        Phase phase;
        int pass;
    };
    std::vector<Step> steps;
    const int retry_passes = settings_.retry_passes;
    const auto retries_from = [&](int first) {
        for (int p = first; p <= retry_passes; ++p) steps.push_back({Phase::Retrying, p});
    };
    switch (state_.phase) {
        case Phase::Copying:
            for (int p = std::clamp(state_.pass, 1, 3); p <= 3; ++p) steps.push_back({Phase::Copying, p});
            [[fallthrough]];
        case Phase::Trimming: steps.push_back({Phase::Trimming, 1}); [[fallthrough]];
        case Phase::Scraping:
            steps.push_back({Phase::Scraping, 1});
            retries_from(1);
            steps.push_back({Phase::Recovering, 1});
            break;
        case Phase::Retrying:
            retries_from(state_.pass);
            steps.push_back({Phase::Recovering, 1});
            break;
        case Phase::Recovering: steps.push_back({Phase::Recovering, 1}); break;
        case Phase::Finished:
            // Done before: only retry passes asked for now go over the bad sectors again.
            if (retry_passes > 0) {
                retries_from(1);
                steps.push_back({Phase::Recovering, 1});
            }
            break;
    }
    // The phase the mapfile was saved in goes on from its position; every
    // later one starts at its beginning.
    bool resume = true;
    for (const Step& step : steps) {
        if (!keep_going()) break;
        if (resume && (step.phase != state_.phase || step.pass != state_.pass)) resume = false;
        switch (step.phase) {
            case Phase::Copying:
                if (step.pass == 2)
                    copy_backward(step.pass, resume);
                else
                    copy_forward(step.pass, step.pass == 1, resume);
                break;
            case Phase::Trimming: trim(); break;
            case Phase::Scraping: scrape(); break;
            case Phase::Retrying: retry(step.pass, resume); break;
            case Phase::Recovering: recover(resume); break;
            case Phase::Finished: break;
        }
        resume = false;
    }
    if (keep_going()) {
        state_.phase = Phase::Finished;
        state_.pass = 1;
        state_.position = 0;
        std::string error;
        if (!image_.extend_to(geometry_.total_sectors() * SECTOR_BYTES, error)) stop(StopReason::WriteFailed, error);
    }
    // The last word: the phase and position reached, whatever ended the
    // run. After a write that failed the mapfile is still tried (it is
    // small, and may fit where a cluster of the image did not), so that
    // what was rescued before counts.
    commit();
    progress_.close(state_);
    return stop_reason_ == StopReason::None;
}

}  // namespace rescue
