// SPDX-License-Identifier: MIT
// cv4900-sim journal: the commands the board executed, one a line or as
// JSON Lines, filtered; --follow goes on printing them as they are
// written. The journal is read without the machine's lock, so it can be
// watched while a program uses the machine.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>

#include "tools/cv4900-sim/commands.h"
#include "tools/cv4900-sim/journal_view.h"

namespace cv4900_sim {

namespace {

constexpr useconds_t FOLLOW_POLL_US = 50000;

struct Filter {
    std::uint64_t since_ns = 0;
    std::string program;
    bool errors = false;

    bool accepts(const sim::JournalRecord& r) const {
        if (r.start_ns < since_ns) return false;
        if (errors && !failed(r)) return false;
        return program.empty() || program == program_of(r);
    }
};

void print(std::uint64_t number, const sim::JournalRecord& r, bool json) {
    if (json)
        std::printf("%s\n", record_json(number, r).dump().c_str());
    else
        std::printf("%s\n", record_line(r).c_str());
}

// Waits for the journal to appear (a program about to make it).
void wait_for(const std::string& path) {
    while (!std::filesystem::exists(path)) usleep(FOLLOW_POLL_US);
}

}  // namespace

int run_journal(const Options& o) {
    bool is_default = false;
    const std::string dir = resolve_dir(o, is_default);
    if (!std::filesystem::exists(dir + "/machine.toml")) return fail("there is no machine in " + dir);
    Filter filter{0, o.program, o.errors};
    if (!o.since.empty()) {
        const auto since = parse_clock(o.since);
        if (!since)
            return usage_error("--since takes a board clock as h:mm:ss.mmm, m:ss or seconds (not '" + o.since + "')");
        filter.since_ns = *since;
    }
    const std::string path = journal_path(dir);
    if (!std::filesystem::exists(path)) {
        if (!o.follow)
            return fail("there is no journal in " + dir + " (no program has used the machine yet, or journal = 0)");
        wait_for(path);
    }
    sim::JournalReader reader;
    std::string error;
    if (!reader.open(dir, error)) return fail(error);

    std::uint64_t next = reader.written();
    std::deque<std::pair<std::uint64_t, sim::JournalRecord>> shown;
    sim::JournalRecord record{};
    for (std::uint64_t n = reader.first(); n < next; ++n) {
        if (!reader.read(n, record) || !filter.accepts(record)) continue;
        shown.emplace_back(n, record);
        if (o.tail >= 0 && shown.size() > static_cast<std::size_t>(o.tail)) shown.pop_front();
    }
    for (const auto& [number, r] : shown) print(number, r, o.json);
    std::fflush(stdout);
    while (o.follow) {
        usleep(FOLLOW_POLL_US);
        const std::uint64_t end = reader.written();
        if (end == next) continue;
        if (reader.first() > next) {
            std::fprintf(stderr, "cv4900-sim: %llu records were overwritten before they could be shown\n",
                         static_cast<unsigned long long>(reader.first() - next));
            next = reader.first();
        }
        for (; next < end; ++next)
            if (reader.read(next, record) && filter.accepts(record)) print(next, record, o.json);
        if (std::fflush(stdout) != 0) return 1;
    }
    return 0;
}

}  // namespace cv4900_sim
