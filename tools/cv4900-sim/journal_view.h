// SPDX-License-Identifier: MIT
// The command journal as cv4900-sim shows it: the board clock as text, a
// command's name and result, one record as a line or as JSON, and the
// records a report covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/journal.h"

namespace cv4900_sim {

// The journal file of a machine directory.
std::string journal_path(const std::string& dir);

// Board clock as h:mm:ss.mmm since power-on (hours as many digits as needed).
using sim::clock_text;
// Reads a board clock given as [[h:]m:]s[.fraction]; nullopt when malformed
// or past the clock's range.
std::optional<std::uint64_t> parse_clock(const std::string& text);
// The refusal of a --since value parse_clock did not take.
std::string since_problem(const std::string& text);

// "read", "verify", "read-long-nr" (retry-disable bit set), "op 0x9a".
std::string command_name(std::uint8_t opcode);
// "ok", "corrected", or the error register's meaning ("uncorrectable").
std::string result_text(std::uint8_t status, std::uint8_t error);
bool is_read_or_verify(std::uint8_t opcode);
bool is_write(std::uint8_t opcode);
bool failed(const sim::JournalRecord& record);
// The program field as the file holds it (for matching --program).
std::string program_of(const sim::JournalRecord& record);

// One record as a line or as JSON; the program's name is made printable
// (the file may hold any bytes there).
std::string record_line(const sim::JournalRecord& record);
nlohmann::json record_json(std::uint64_t number, const sim::JournalRecord& record);

struct NumberedRecord {
    std::uint64_t number;
    sim::JournalRecord record;
};

// What a report rests on: the commands still in the ring from board clock
// `since_ns` on, oldest first (with `drive` 0 or 1 only those that selected
// that drive), and the stretches of commands of either drive the journal
// could not record from then on, the one still going on last.
struct JournalHistory {
    std::vector<NumberedRecord> records;
    std::vector<sim::UnrecordedStretch> unrecorded;
    std::uint64_t end = 0;   // the records read stop before this number
    std::uint64_t lost = 0;  // records the writer overwrote while they were read
};
JournalHistory history_since(const sim::JournalReader& reader, std::uint64_t since_ns, int drive = -1);
// That history of the machine in `dir` for drive `drive`: what a map or an
// export of that drive rests on. Empty when it has no journal (no program
// has used it yet, or journal = 0). False when the journal is there but
// cannot be read.
bool drive_history(const std::string& dir, int drive, std::uint64_t since_ns, JournalHistory& history,
                   std::string& error);

// One stretch the journal could not record, as a sentence.
std::string stretch_text(const sim::UnrecordedStretch& stretch);
// From when a history is incomplete, as a sentence; empty when it is whole.
std::string incomplete_note(const std::vector<sim::UnrecordedStretch>& unrecorded);
// The same for JSON: null when whole.
nlohmann::json incomplete_json(const std::vector<sim::UnrecordedStretch>& unrecorded);

}  // namespace cv4900_sim
