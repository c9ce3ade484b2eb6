// Placeholders for the test procedures while they are being written; each
// definition leaves this file as its real one arrives. This file goes once
// it is empty.
#include "vex/tests/counters.h"

void test_all() {}
void statistical_scan(ScanKind) {}
void statistical_reread() {}
void count_initial_kinds(std::uint16_t) {}
void count_reread_kinds(std::uint16_t, std::uint16_t) {}
void print_statistics_report() {}
void precomp_probe() {}
void pass_loop() {}
void read_verify_scan() {}
void report_error_location() {}
