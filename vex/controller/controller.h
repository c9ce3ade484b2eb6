// SPDX-License-Identifier: MIT
// vex controller layer, the bottom of vex: the command engine, status and
// error decoding, reset, seek and whole-drive scans, the format table and
// bad-track list, the ECC test; and what every command reports through, the
// console and log, the data buffers and the run counters. The controller's
// port, bit and opcode names are those all the programs share, from
// platform/at_controller.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/at_controller.h"
#include "platform/platform.h"
#include "vex/controller/buffers.h"
#include "vex/controller/console.h"
#include "vex/controller/controller_settings.h"
#include "vex/controller/run_counters.h"

// ---------------------------------------------------------------------------
// Command engine.
// ---------------------------------------------------------------------------

inline constexpr int HISTORY_SIZE = 1024;

struct StatusHistory {
    std::int32_t poll_count = 0;
    std::uint16_t last_status = 0;
    std::int16_t history_count = 0;
    std::uint16_t history_status[HISTORY_SIZE] = {};
    std::int32_t history_polls[HISTORY_SIZE] = {};
};

extern StatusHistory status_history;
extern std::uint16_t expected_status;

std::int16_t run_command(const char* name);
std::int16_t issue_command();
// Reads the status register; at logall the read also goes into the status
// history (a changed value with the poll it was seen at). Inline: the
// engine reads the status several times a command.
void record_status(std::uint16_t s);
inline std::uint16_t read_status() {
    const std::uint16_t s = platform::port_in(at::port::STATUS_R);
    if (controller_part::settings.logging_mode & log_level::ALL) record_status(s);
    return s;
}
std::int32_t read_data_phase(std::uint8_t* buffer);
std::int32_t write_data_phase(std::uint8_t* buffer);
std::uint16_t status_phase(const char* name);
void read_sector_words(std::uint8_t* buffer);
void write_sector_words(const std::uint8_t* buffer);
void error_stop();

// ---------------------------------------------------------------------------
// Status and error decoding, register dump.
// ---------------------------------------------------------------------------

void print_status_bits(std::uint16_t status);
void count_error_kinds(std::uint16_t error_word);
// Prints the statuses recorded under logall with the poll each was first
// seen at.
void print_status_history();
// Prints the recorded statuses at logall, and empties the history. Inline:
// every command empties it after each phase, at every level.
inline void flush_status_history() {
    if (controller_part::settings.logging_mode == log_level::ALL && status_history.history_count != 0) {
        print_status_history();
    }
    status_history.last_status = 0;
    status_history.history_count = 0;
}
void dump_registers();

// ---------------------------------------------------------------------------
// Reset, seek test, whole-drive scans, the retry timer.
// ---------------------------------------------------------------------------

extern std::int16_t min_poll_count;
extern std::int16_t max_poll_count;

void reset_controller();
void seek_test();
void read_all_scan();
void write_all_scan();
void calibrate_retry_timer();

// Whether a retried command that still ended clean counts as a retry on
// the ID fields.
enum class IdRetries { Ignore, Count };
// Counts a command whose busy-poll count `result` is above the retry timer
// as retried ("!"), any other with ".".
void retry_check(std::int16_t result, IdRetries id_retries);

// ---------------------------------------------------------------------------
// Bad-track list and format.
// ---------------------------------------------------------------------------

inline constexpr int MAX_BAD_TRACKS = 50;

// The `format_flag` that marks every sector of a formatted track bad; 0
// formats them good.
inline constexpr std::int16_t BAD_BLOCK_FLAG = at::slot_flag::BAD_BLOCK;

struct BadTrackList {
    std::int16_t bad_track_count = 0;
    std::int16_t cylinders[MAX_BAD_TRACKS] = {};
    std::int16_t heads[MAX_BAD_TRACKS] = {};
};

extern BadTrackList bad_track_list;

void read_bad_tracks(std::FILE* stream);
void list_bad_tracks();
bool track_is_usable(std::int16_t cylinder, std::int16_t head);
void make_format_table();
void format_drive();

// ---------------------------------------------------------------------------
// ECC correction test.
// ---------------------------------------------------------------------------

void ecc_test();
void ecc_test_step(std::int16_t offset, int bits, std::uint16_t expected);
void write_pattern_one();
void flip_bits(std::uint8_t* buffer, int offset, int bits);
