// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/journal_view.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/at_controller.h"
#include "platform/sim/printable_text.h"

namespace cv4900_sim {

// Turns the command journal into what the tool prints, and reads the clock texts a user types.
// history_since walks the reader's ring once, filters by clock and drive, and sorts what it finds
// into commands and stretches without a record; drive_history wraps it for a machine directory.
// record_line and record_json each show one command and share command_name, result_text and
// program_of, so both forms agree. The stretch and incomplete functions word the gaps and rely on
// the oldest-first order that history_since builds. Nothing is kept between calls.
std::string journal_path(const std::string& dir) { return dir + "/" + sim::JOURNAL_FILE; }

// Each part before a colon is folded in by sixties, then the seconds and nine fraction digits are
// added as nanoseconds. "1:02:03.5" makes whole 1, then 62, and so (62 * 60 + 3) * 1000000000 +
// 500000000 = 3723500000000. Minutes and seconds above 59 are accepted: "90:00" is 5400 seconds.
std::optional<std::uint64_t> parse_clock(const std::string& text) {
    unsigned __int128 whole = 0;  // the parts before the seconds, in their unit
    std::size_t start = 0;
    int parts = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) break;
        const std::string part = text.substr(start, colon - start);
        // Nine digits at most keep stoull from throwing, and the digit check refuses signs and
        // spaces. parts is raised last, so only well-formed parts count, and a third colon is
        // refused.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos || ++parts > 2)
            return std::nullopt;
        whole = whole * 60 + std::stoull(part);
        start = colon + 1;
    }
    const std::string seconds = text.substr(start);
    const std::size_t dot = seconds.find('.');
    // Without a dot, substr with npos takes the whole text.
    const std::string integer = seconds.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
    // "5." and ".5" are both refused: a dot needs digits on either side. More than nine fraction
    // digits would be finer than a nanosecond and are refused rather than rounded.
    if (integer.empty() || integer.size() > 12 || fraction.size() > 9 ||
        integer.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos || (dot != std::string::npos && fraction.empty()))
        return std::nullopt;
    unsigned __int128 ns = 0;
    // Missing digits count as zeros on the right, so ".5" gives 500000000 and ".005" gives
    // 5000000.
    for (std::size_t i = 0; i < 9; ++i)
        ns = ns * 10 + (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0);
    // With the digit limits above the product stays below 5e21, which is past 64 bits but far
    // inside 128, so the range check that follows sees the true value and not a wrapped one.
    const unsigned __int128 total = (whole * 60 + std::stoull(integer)) * 1000000000ULL + ns;
    if (total > UINT64_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(total);
}

std::string since_problem(const std::string& text) {
    return "must be a board clock from " + clock_text(0) + " to " + clock_text(UINT64_MAX) +
           ", given as h:mm:ss.mmm, m:ss or seconds (is '" + text + "')";
}

// The name comes from the base opcode, while the retry suffix and the hex fallback look at the
// full opcode, so an unknown command shows the exact byte that was issued.
std::string command_name(std::uint8_t opcode) {
    namespace op = at::opcode;
    const std::uint8_t base = at::base_opcode(opcode);
    const char* name = nullptr;
    switch (base) {
        case op::RECALIBRATE: name = "recalibrate"; break;
        case op::READ: name = "read"; break;
        case op::READ_LONG: name = "read-long"; break;
        case op::WRITE: name = "write"; break;
        case op::WRITE_LONG: name = "write-long"; break;
        case op::READ_VERIFY: name = "verify"; break;
        case op::FORMAT_TRACK: name = "format"; break;
        case op::SEEK: name = "seek"; break;
        case op::DIAGNOSTIC: name = "diagnose"; break;
        case op::INITIALIZE_DRIVE: name = "set-parameters"; break;
        case op::CORRECT: name = "correct"; break;
        case op::ESDI_COMMAND: name = "esdi"; break;
        case op::READ_DATA_STACK: name = "read-stack"; break;
        case op::WRITE_DATA_STACK: name = "write-stack"; break;
        case op::READ_DRIVE_CONFIG: name = "read-config"; break;
        default: break;
    }
    if (name == nullptr) {
        char text[16];
        std::snprintf(text, sizeof text, "op 0x%02x", opcode);
        return text;
    }
    // The bit adds "-nr" only to reads, verifies and writes; record_json applies the same
    // condition to its retry_disable field, and the two must stay in step.
    const bool has_retry_bit = is_read_or_verify(opcode) || is_write(opcode);
    return std::string(name) + (has_retry_bit && (opcode & at::RETRY_DISABLE) ? "-nr" : "");
}

std::string result_text(std::uint8_t status, std::uint8_t error) {
    // Without the ERROR bit the error register is not looked at, so whatever it holds does not
    // show.
    if ((status & at::status::ERROR) == 0) return (status & at::status::CORRECTED) ? "corrected" : "ok";
    static const struct {
        std::uint8_t bit;
        const char* name;
    } bits[] = {{at::error_bit::BAD_BLOCK, "bad block"},       {at::error_bit::UNCORRECTABLE, "uncorrectable"},
                {at::error_bit::ID_NOT_FOUND, "ID not found"}, {at::error_bit::ABORTED, "aborted"},
                {at::error_bit::TRACK0, "track 0 not found"},  {at::error_bit::DAM_NOT_FOUND, "no data mark"}};
    // The write fault comes from the status register and goes first; the bits of the error
    // register follow in the table's order. A write fault with BAD_BLOCK and ABORTED set reads
    // "write fault, bad block, aborted".
    std::string text = (status & at::status::WRITE_FAULT) ? "write fault" : "";
    for (const auto& b : bits) {
        if ((error & b.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += b.name;
    }
    // ERROR may be set with none of the named bits; the text must still not look like success.
    return text.empty() ? "error" : text;
}

bool is_read_or_verify(std::uint8_t opcode) {
    const std::uint8_t base = at::base_opcode(opcode);
    return base == at::opcode::READ || base == at::opcode::READ_LONG || base == at::opcode::READ_VERIFY;
}

bool is_write(std::uint8_t opcode) {
    const std::uint8_t base = at::base_opcode(opcode);
    return base == at::opcode::WRITE || base == at::opcode::WRITE_LONG;
}

bool failed(const sim::JournalRecord& r) { return (r.status & at::status::ERROR) != 0; }

std::string program_of(const sim::JournalRecord& r) {
    // The scan stops at the field's size because a name that fills it has no terminating zero.
    std::size_t n = 0;
    while (n < sizeof r.program && r.program[n] != '\0') ++n;
    return std::string(r.program, n);
}

std::string record_line(const sim::JournalRecord& r) {
    char text[256];
    std::string line =
        clock_text(r.start_ns) + "  " + sim::printable_text(program_of(r)) + "  " + command_name(r.opcode);
    std::snprintf(text, sizeof text, "  C %u H %u S %u x%u", r.cylinder, r.head, r.sector, r.count);
    line += text;
    if (r.drive != 0) line += " drive 1";
    // Shown only for a command that stopped partway: 3 of 8 sectors gives "reached 3", while none
    // or all of them adds nothing.
    if (r.reached > 0 && r.reached < r.count) line += " reached " + std::to_string(r.reached);
    // The string from result_text lives until the end of this statement, so its c_str() holds for
    // the call. Even with every bit named the text is well below the 256 bytes of the buffer.
    std::snprintf(text, sizeof text, "  %02x/%02x %s  retries %u", r.status, r.error,
                  result_text(r.status, r.error).c_str(), r.retries);
    line += text;
    if (r.corrected > 0) line += "  corrected " + std::to_string(r.corrected);
    // Nanoseconds over 1e6 are milliseconds: 16683000 prints as 16.7 ms.
    std::snprintf(text, sizeof text, "  %.1f ms  polls %u", static_cast<double>(r.duration_ns) / 1e6, r.busy_polls);
    line += text;
    if (r.flags & sim::JOURNAL_ABANDONED) line += "  abandoned";
    return line;
}

nlohmann::json record_json(std::uint64_t number, const sim::JournalRecord& r) {
    // The "no index" marker becomes null, so a reader of the JSON can tell it from a real index, 0
    // included.
    auto index = [](std::uint16_t i) {
        return i == sim::JOURNAL_NO_INDEX ? nlohmann::json(nullptr) : nlohmann::json(i);
    };
    // The list becomes a JSON object because each element is a pair that starts with a string. The
    // clock is given both as text and as exact nanoseconds.
    return {
        {"number", number},
        {"clock", clock_text(r.start_ns)},
        {"clock_ns", r.start_ns},
        {"program", sim::printable_text(program_of(r))},
        {"command", command_name(r.opcode)},
        {"opcode", r.opcode},
        {"retry_disable", (r.opcode & at::RETRY_DISABLE) != 0 && (is_read_or_verify(r.opcode) || is_write(r.opcode))},
        {"drive", r.drive},
        {"cylinder", r.cylinder},
        {"head", r.head},
        {"sector", r.sector},
        {"count", r.count},
        {"reached", r.reached},
        {"status", r.status},
        {"error", r.error},
        {"result", result_text(r.status, r.error)},
        {"retries", r.retries},
        {"retried_index", index(r.retried_index)},
        {"corrected", r.corrected},
        {"corrected_index", index(r.corrected_index)},
        {"busy_polls", r.busy_polls},
        {"duration_ns", r.duration_ns},
        {"logical_sectors", r.logical_sectors},
        {"logical_heads", r.logical_heads},
        {"abandoned", (r.flags & sim::JOURNAL_ABANDONED) != 0}};
}

JournalHistory history_since(const sim::JournalReader& reader, std::uint64_t since_ns, int drive) {
    JournalHistory history;
    sim::UnrecordedStretch ongoing;
    const bool stopped = reader.ongoing_stretch(ongoing);
    // The count is taken once and fixes the window; records written later are left out, and
    // history.end tells the caller where this reading stopped.
    const std::uint64_t end = reader.written();
    history.end = end;
    // The ring as it was at `end`: a record of it that no longer reads was
    // overwritten meanwhile.
    const std::uint64_t first = end > reader.capacity() ? end - reader.capacity() : 0;
    sim::JournalRecord record{};
    // With a capacity of 1000 and 1500 records written, this runs from 500 to 1499. Until the ring
    // has filled once, it starts at 0.
    for (std::uint64_t n = first; n < end; ++n) {
        // A record below the count was complete: failing to read it now
        // means the writer has been round the ring and over it.
        if (!reader.read(n, record)) {
            ++history.lost;
            continue;
        }
        // Such a record stands for commands that were not recorded. It is not tested against
        // `drive`, because the stretch covers commands of both drives.
        if (record.flags & sim::JOURNAL_UNRECORDED) {
            const sim::UnrecordedStretch stretch = sim::stretch_of(n, record);
            if (stretch.until_ns >= since_ns && !(stopped && stretch.from_ns == ongoing.from_ns))
                history.unrecorded.push_back(stretch);
        } else if (record.start_ns >= since_ns && (drive < 0 || record.drive == drive)) {
            // The journal's own number goes along, since filtered and lost records leave gaps that
            // a position in the vector would hide.
            history.records.push_back({n, record});
        }
    }
    // A stretch that ended while the records were read is among them.
    if (stopped && (history.unrecorded.empty() || history.unrecorded.back().from_ns != ongoing.from_ns))
        history.unrecorded.push_back(ongoing);
    return history;
}

bool drive_history(const std::string& dir, int drive, std::uint64_t since_ns, JournalHistory& history,
                   std::string& error) {
    // Cleared before anything can fail, so a reused object does not keep an earlier machine's
    // records.
    history = {};
    // This check must come before open: a missing journal is an empty history and a success, while
    // one that is there but does not open is an error.
    if (!std::filesystem::exists(journal_path(dir))) return true;
    sim::JournalReader reader;
    if (!reader.open(dir, error)) return false;
    history = history_since(reader, since_ns, drive);
    return true;
}

std::string stretch_text(const sim::UnrecordedStretch& s) {
    const std::string commands = std::to_string(s.commands) + (s.commands == 1 ? " command" : " commands");
    // A stretch still going on has neither an end nor a record number to name, so this sentence
    // uses only its start and the count so far.
    if (s.ongoing)
        return "the journal has recorded nothing since board clock " + clock_text(s.from_ns) +
               ", for want of room on its disk: " + commands + " so far are missing";
    return "the journal has no record of " + commands + " from board clock " + clock_text(s.from_ns) + " to " +
           clock_text(s.until_ns) + ", for want of room on its disk (record " + std::to_string(s.at) +
           " stands for them)";
}

namespace {

std::uint64_t unrecorded_commands(const std::vector<sim::UnrecordedStretch>& unrecorded) {
    std::uint64_t n = 0;
    for (const sim::UnrecordedStretch& s : unrecorded) n += s.commands;
    return n;
}

}  // namespace

std::string incomplete_note(const std::vector<sim::UnrecordedStretch>& unrecorded) {
    if (unrecorded.empty()) return {};
    const std::uint64_t n = unrecorded_commands(unrecorded);
    // front() is the earliest gap, because the list is in the order of the journal.
    return "the journal's history is incomplete from board clock " + clock_text(unrecorded.front().from_ns) +
           " on: " + std::to_string(n) + (n == 1 ? " command was" : " commands were") +
           " not recorded for want of room on its disk, and the sectors they reached may show an older state";
}

nlohmann::json incomplete_json(const std::vector<sim::UnrecordedStretch>& unrecorded) {
    if (unrecorded.empty()) return nullptr;
    // still_stopped looks at the last element alone, since history_since puts a stretch still
    // going on at the end.
    return {{"from_clock", clock_text(unrecorded.front().from_ns)},
            {"from_clock_ns", unrecorded.front().from_ns},
            {"unrecorded_commands", unrecorded_commands(unrecorded)},
            {"still_stopped", unrecorded.back().ongoing}};
}

}  // namespace cv4900_sim
