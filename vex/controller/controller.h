// vex controller layer: the AT fixed-disk controller's ports, bits and
// opcodes, the command engine, status and error decoding, reset, seek and
// whole-drive scans, the format table and bad-track list, the ECC test.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Ports of the AT fixed-disk controller and the CV4900-KAS board.
// ---------------------------------------------------------------------------

namespace port {
inline constexpr std::uint16_t DATA = 0x1F0;            // 16-bit data
inline constexpr std::uint16_t ERROR_R = 0x1F1;         // error register (read)
inline constexpr std::uint16_t PRECOMP_W = 0x1F1;       // write precompensation (write)
inline constexpr std::uint16_t SECTOR_COUNT = 0x1F2;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x1F3;
inline constexpr std::uint16_t CYLINDER_LOW = 0x1F4;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x1F5;
inline constexpr std::uint16_t SDH = 0x1F6;             // drive and head
inline constexpr std::uint16_t STATUS_R = 0x1F7;        // status (read)
inline constexpr std::uint16_t COMMAND_W = 0x1F7;       // command (write)
inline constexpr std::uint16_t XFER_LO = 0x1F8;         // board registers
inline constexpr std::uint16_t XFER_HI = 0x1F9;
inline constexpr std::uint16_t PLO = 0x1FA;
inline constexpr std::uint16_t GAP = 0x1FB;
inline constexpr std::uint16_t STAT_6740 = 0x1FF;
inline constexpr std::uint16_t FIXED_DISK_CONTROL = 0x3F6;
}  // namespace port

namespace status {
inline constexpr std::uint8_t BUSY = 0x80;
inline constexpr std::uint8_t READY = 0x40;
inline constexpr std::uint8_t WRITE_FAULT = 0x20;
inline constexpr std::uint8_t SEEK_COMPLETE = 0x10;
inline constexpr std::uint8_t DRQ = 0x08;
inline constexpr std::uint8_t CORRECTED = 0x04;
inline constexpr std::uint8_t COMMAND_IN_PROGRESS = 0x02;  // CV8450 only
inline constexpr std::uint8_t ERROR = 0x01;
}  // namespace status

namespace error_bit {
inline constexpr std::uint8_t BAD_BLOCK = 0x80;
inline constexpr std::uint8_t UNCORRECTABLE = 0x40;
inline constexpr std::uint8_t ID_NOT_FOUND = 0x10;
inline constexpr std::uint8_t ABORTED = 0x04;
inline constexpr std::uint8_t TRACK0 = 0x02;
inline constexpr std::uint8_t DAM_NOT_FOUND = 0x01;
}  // namespace error_bit

namespace opcode {
inline constexpr std::int16_t CORRECT = 0x08;
inline constexpr std::int16_t RECALIBRATE = 0x10;
inline constexpr std::int16_t READ = 0x20;
inline constexpr std::int16_t READ_LONG = 0x22;
inline constexpr std::int16_t WRITE = 0x30;
inline constexpr std::int16_t WRITE_LONG = 0x32;
inline constexpr std::int16_t READ_VERIFY = 0x40;
inline constexpr std::int16_t FORMAT_TRACK = 0x50;
inline constexpr std::int16_t SEEK = 0x70;
inline constexpr std::int16_t DIAGNOSTIC = 0x90;
inline constexpr std::int16_t INITIALIZE_DRIVE = 0x91;
inline constexpr std::int16_t ESDI_COMMAND = 0xE0;
inline constexpr std::int16_t READ_DATA_STACK = 0xE4;
inline constexpr std::int16_t WRITE_DATA_STACK = 0xE8;
inline constexpr std::int16_t READ_DRIVE_CONFIG = 0xEC;
}  // namespace opcode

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
std::uint16_t read_status();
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
void flush_status_history();
void dump_registers();

// ---------------------------------------------------------------------------
// Reset, seek test, whole-drive scans, retry-timer calibration.
// ---------------------------------------------------------------------------

extern std::int16_t min_poll_count;
extern std::int16_t max_poll_count;

void reset_controller();
void seek_test();
void read_all_scan();
void write_all_scan();
void calibrate_retry_timer();

// ---------------------------------------------------------------------------
// Bad-track list and format.
// ---------------------------------------------------------------------------

inline constexpr int MAX_BAD_TRACKS = 50;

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
