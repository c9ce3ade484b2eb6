// SPDX-License-Identifier: MIT
// The run counters and error kinds that every controller command adds to.
#include "vex/controller/run_counters.h"

RunCounters run_counters;

// The spare kinds 10 to 15 are never counted, so they never print.
ErrorKindEntry ErrorKindTable[ERROR_KIND_COUNT] = {
    {0, " Bad-Block "},
    {0, " Uncorrectable-Data "},
    {0, " Bit-5-Error "},
    {0, " ID-Not-Found "},
    {0, " Bit-3-Error "},
    {0, " Aborted-Command "},
    {0, " Track-0-Error "},
    {0, " DAM-Not-Found "},
    {0, " Data-Corrected "},
    {0, " Retries-on-ID-Fields "},
    {0, " \t\t\t"},
    {0, "\t\t\t"},
    {0, "\t\t\t"},
    {0, "\t\t\t"},
    {0, "\t\t\t"},
    {0, "\t\t\t"},
    {0, " Data Compare Errors "},
};

bool suppress_error_count = false;
std::uint16_t error_word = 0;
std::uint16_t error_sector = 0;
