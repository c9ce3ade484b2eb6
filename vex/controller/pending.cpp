// Placeholders for the controller layer while it is being written; each
// definition leaves this file as its real one arrives. This file goes once
// it is empty.
#include "vex/controller/controller.h"

StatusHistory status_history;
std::uint16_t expected_status = 0;
std::int16_t min_poll_count = 0x7FFF;
std::int16_t max_poll_count = 0;
BadTrackList bad_track_list;

std::int16_t run_command(const char*) { return 0; }
std::int16_t issue_command() { return 0; }
std::uint16_t read_status() { return 0; }
std::int32_t read_data_phase(std::uint8_t*) { return 0; }
std::int32_t write_data_phase(std::uint8_t*) { return 0; }
std::uint16_t status_phase(const char*) { return 0; }
void read_sector_words(std::uint8_t*) {}
void write_sector_words(const std::uint8_t*) {}
void error_stop() {}
void print_status_bits(std::uint16_t) {}
void count_error_kinds(std::uint16_t) {}
void flush_status_history() {}
void dump_registers() {}
void reset_controller() {}
void seek_test() {}
void read_all_scan() {}
void write_all_scan() {}
void calibrate_retry_timer() {}
void read_bad_tracks(std::FILE*) {}
void list_bad_tracks() {}
bool track_is_usable(std::int16_t, std::int16_t) { return true; }
void make_format_table() {}
void format_drive() {}
void ecc_test() {}
void ecc_test_step(std::int16_t, int, std::uint16_t) {}
void write_pattern_one() {}
void flip_bits(std::uint8_t*, int, int) {}
