// SPDX-License-Identifier: MIT
// Status and error decoding: the names of the set status bits, the names
// and counts of the set error-register bits, and the status history that
// the command engine records in "logall" mode.
#include "vex/controller/controller.h"

using controller_part::settings;

namespace {

struct StatusBitName {
    std::uint8_t bit = 0;
    const char* name = "";
};

constexpr StatusBitName STATUS_BIT_NAMES[] = {
    {at::status::BUSY, " busy"},
    {at::status::READY, " ready"},
    {at::status::WRITE_FAULT, " write-fault"},
    {at::status::SEEK_COMPLETE, " seek-complete"},
    {at::status::DRQ, " drq"},
    {at::status::CORRECTED, " corrected"},
    {at::status::COMMAND_IN_PROGRESS, " command-in-progress"},
    {at::status::ERROR, " error"},
};

}  // namespace

void print_status_bits(std::uint16_t status) {
    for (const StatusBitName& entry : STATUS_BIT_NAMES) {
        if (!(status & entry.bit)) continue;
        // Only the CV8450 drives bit 0x02; on the CV8430 it means nothing.
        if (entry.bit == at::status::COMMAND_IN_PROGRESS && settings.chip != controller_chip::CV8450) continue;
        print_text(entry.name);
    }
}

// Error-register bit 0x80 is kind 0, bit 0x01 kind 7.
void count_error_kinds(std::uint16_t error_word) {
    if (!(settings.logging_mode & log_level::QUIET)) {
        for (int kind = 0; kind < 8; ++kind) {
            if (error_word & (0x80 >> kind)) print_text(ErrorKindTable[kind].name);
        }
        if (error_word & CORRECTED_WORD) print_text(ErrorKindTable[DataCorrected].name);
    }
    if (error_word & PRINT_ONLY_WORD) return;
    for (int kind = 0; kind < 8; ++kind) {
        if (error_word & (0x80 >> kind)) ErrorKindTable[kind].count += 1;
    }
}

void print_status_history() {
    print_both("%4d Status State(s)\n", status_history.history_count);
    for (int i = 0; i < status_history.history_count; ++i) {
        print_both("%2x - @%5ld ", status_history.history_status[i],
                   static_cast<long>(status_history.history_polls[i]));
        print_status_bits(status_history.history_status[i]);
        print_text("\n");
    }
}
