// SPDX-License-Identifier: MIT
// cv4900-sim journal: the commands the board executed, one a line or as
// JSON Lines, filtered; --follow goes on printing them as they are
// written. The journal is read without the machine's lock, so it can be
// watched while a program uses the machine. What the listing cannot show
// (commands the journal had no room for, records overwritten before a
// follower got to them, a journal put in the place of the one followed)
// is said on standard error, so standard output holds records alone.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "platform/sim/machine_store.h"
#include "tools/cv4900-sim/commands.h"
#include "tools/cv4900-sim/journal_view.h"

namespace cv4900_sim {

namespace {

constexpr useconds_t FOLLOW_POLL_US = 50000;
// A journal that cannot be read is tried again this many times, quietly:
// a program may be making it (an empty file first, then the new journal).
constexpr int QUIET_RETRIES = 20;

struct Filter {
    std::uint64_t since_ns = 0;
    std::string program;
    bool errors = false;
    int drive = -1;  // -1: both

    bool accepts(const sim::JournalRecord& r) const {
        if (r.start_ns < since_ns) return false;
        if (errors && !failed(r)) return false;
        if (drive >= 0 && r.drive != drive) return false;
        return program.empty() || program == program_of(r);
    }
};

void print(std::uint64_t number, const sim::JournalRecord& r, bool json) {
    if (json)
        std::printf("%s\n", record_json(number, r).dump().c_str());
    else
        std::printf("%s\n", record_line(r).c_str());
}

bool same_command(const sim::JournalRecord& a, const sim::JournalRecord& b) {
    // Every word but the sequence, which a new journal numbers afresh.
    return std::memcmp(reinterpret_cast<const char*>(&a) + sizeof a.sequence,
                       reinterpret_cast<const char*>(&b) + sizeof b.sequence, sizeof a - sizeof a.sequence) == 0;
}

std::string lost_text(std::uint64_t lost, std::uint64_t capacity) {
    return std::to_string(lost) + (lost == 1 ? " record was" : " records were") +
           " overwritten before they could be shown (the journal holds the last " + std::to_string(capacity) +
           " commands)";
}

// The records printed once, in order; with --tail, the last of them.
// `end` is where the records read stop: a follower goes on from there.
int list(const sim::JournalReader& reader, const Filter& filter, int tail, bool json, std::uint64_t& end) {
    const JournalHistory history = history_since(reader, filter.since_ns);
    std::deque<const NumberedRecord*> shown;
    for (const NumberedRecord& entry : history.records) {
        if (!filter.accepts(entry.record)) continue;
        shown.push_back(&entry);
        if (tail >= 0 && shown.size() > static_cast<std::size_t>(tail)) shown.pop_front();
    }
    for (const NumberedRecord* entry : shown) print(entry->number, entry->record, json);
    if (history.lost > 0) {
        std::fflush(stdout);
        warn(lost_text(history.lost, reader.capacity()));
    }
    // What is missing among or after the records shown.
    for (const sim::UnrecordedStretch& stretch : history.unrecorded)
        if (shown.empty() || stretch.at > shown.front()->number) warn(stretch_text(stretch));
    if (std::fflush(stdout) != 0) return fail(output_failure());
    end = history.end;
    return 0;
}

// Follows the journal of `dir` from record `next` on, and every journal put
// in its place after it, for as long as the program runs.
class Follower {
public:
    Follower(std::string dir, const Filter& filter, bool json) : dir_(std::move(dir)), filter_(filter), json_(json) {}

    int run(std::unique_ptr<sim::JournalReader> reader, std::uint64_t next) {
        reader_ = std::move(reader);
        next_ = next;
        have_last_ = next_ > 0 && reader_->read(next_ - 1, last_);
        while (true) {
            usleep(FOLLOW_POLL_US);
            if (reader_->replaced()) {
                show_new();
                if (std::fflush(stdout) != 0) return fail(output_failure());
                take_new();
            }
            show_new();
            if (std::fflush(stdout) != 0) return fail(output_failure());
        }
    }

private:
    // Prints the records written since the last look; says what was
    // overwritten before it could be read, and a journal that stopped.
    void show_new() {
        sim::UnrecordedStretch ongoing;
        const bool stopped = reader_->ongoing_stretch(ongoing);
        const std::uint64_t end = reader_->written();
        const std::uint64_t first = end > reader_->capacity() ? end - reader_->capacity() : 0;
        std::uint64_t lost = 0;
        if (first > next_) {
            lost += first - next_;
            next_ = first;
        }
        sim::JournalRecord record{};
        for (; next_ < end; ++next_) {
            // A record below the count was complete: failing to read it
            // now means the writer has been round the ring and over it.
            if (!reader_->read(next_, record)) {
                ++lost;
                continue;
            }
            if (lost > 0) tell_lost(lost);
            lost = 0;
            last_ = record;
            have_last_ = true;
            if (record.flags & sim::JOURNAL_UNRECORDED) {
                const sim::UnrecordedStretch stretch = sim::stretch_of(next_, record);
                if (stretch.until_ns >= filter_.since_ns) warn(stretch_text(stretch));
                told_stop_from_ = UINT64_MAX;
                continue;
            }
            if (filter_.accepts(record)) print(next_, record, json_);
        }
        if (lost > 0) tell_lost(lost);
        if (stopped && !ongoing_told(ongoing)) {
            warn(stretch_text(ongoing));
            told_stop_from_ = ongoing.from_ns;
        }
    }

    bool ongoing_told(const sim::UnrecordedStretch& ongoing) const { return told_stop_from_ == ongoing.from_ns; }

    void tell_lost(std::uint64_t lost) {
        std::fflush(stdout);
        warn(lost_text(lost, reader_->capacity()));
    }

    // Opens the journal now in the place of the one followed, waiting for
    // one to be made when there is none.
    void take_new() {
        std::error_code ec;
        const bool gone = !std::filesystem::exists(journal_path(dir_), ec);
        if (gone) warn("the journal " + journal_path(dir_) + " was removed; waiting for the next one");
        std::string error;
        for (int attempt = 0;; ++attempt) {
            auto reader = std::make_unique<sim::JournalReader>();
            if (std::filesystem::exists(journal_path(dir_), ec) && reader->open(dir_, error)) {
                reader_ = std::move(reader);
                break;
            }
            if (attempt == QUIET_RETRIES && !error.empty()) warn(error + "; waiting for a journal that can be read");
            usleep(FOLLOW_POLL_US);
        }
        // A new capacity carries the newest records over: go on after the
        // last one shown rather than show them again.
        next_ = reader_->first();
        sim::JournalRecord record{};
        const std::uint64_t end = reader_->written();
        for (std::uint64_t n = reader_->first(); have_last_ && n < end; ++n)
            if (reader_->read(n, record) && same_command(record, last_)) next_ = n + 1;
        told_stop_from_ = UINT64_MAX;
        warn(std::string(gone ? "a new journal was begun" : "the journal " + journal_path(dir_) + " was replaced") +
             "; following it from record " + std::to_string(next_));
    }

    std::string dir_;
    Filter filter_;
    bool json_;
    std::unique_ptr<sim::JournalReader> reader_;
    std::uint64_t next_ = 0;
    sim::JournalRecord last_{};
    bool have_last_ = false;
    std::uint64_t told_stop_from_ = UINT64_MAX;
};

// Waits for the journal to appear (a program about to make it).
void wait_for(const std::string& path) {
    while (!std::filesystem::exists(path)) usleep(FOLLOW_POLL_US);
}

}  // namespace

int run_journal(const Options& o) {
    bool is_default = false;
    const std::string dir = resolve_dir(o, is_default);
    if (!sim::holds_machine(dir)) return fail("there is no machine in " + dir);
    Filter filter{0, o.program, o.errors, o.drive_given ? o.drive : -1};
    if (!o.since.empty()) {
        const auto since = parse_clock(o.since);
        if (!since) return usage_error("--since: " + since_problem(o.since));
        filter.since_ns = *since;
    }
    const std::string path = journal_path(dir);
    if (!std::filesystem::exists(path)) {
        if (!o.follow)
            return fail("there is no journal in " + dir +
                        " (no program has used the machine yet, journal = 0, or its disk had no room for one)");
        wait_for(path);
    }
    auto reader = std::make_unique<sim::JournalReader>();
    std::string error;
    if (!reader->open(dir, error)) return fail(error);

    std::uint64_t end = 0;
    if (list(*reader, filter, o.tail, o.json, end) != 0) return 1;
    if (!o.follow) return 0;
    return Follower(dir, filter, o.json).run(std::move(reader), end);
}

}  // namespace cv4900_sim
