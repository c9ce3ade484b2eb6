// SPDX-License-Identifier: MIT
// The configuration block read, the sectors-per-track setting and the
// configuration listing.
#include "esdi/esdicfg/esdicfg.h"
#include "platform/platform.h"

namespace esdicfg {

// Keeps the drive's configuration block in one global that read_config fills and the other two
// functions use without checking it, so read_config must have returned true before either is
// called.
esdi::DriveConfigBlock drive_config;

namespace {

// Entry i labels word i of the block; show_config's bound of 10 must match the number of entries.
constexpr const char* CONFIG_LABELS[] = {
    "\r\n\nGENERAL CONFIG = $", "\r\nFIXED CYLINDERS = $",     "\r\nREMOV CYLINDERS = $", "\r\nNUMBER HEADS = $",
    "\r\nBYTES/TRACK = $",      "\r\nBYTES/SECTOR = $",        "\r\nSECTORS/TRACK = $",   "\r\nINTER SECTOR GAP = $",
    "\r\nPLO SYNC FIELD = $",   "\r\nVENDOR STATUS WORDS = $",
};

}  // namespace

bool read_config() {
    std::uint8_t status = 0;
    // On failure nothing is transferred, so drive_config keeps its earlier content.
    if (!esdi::issue_data_command(at::opcode::READ_DRIVE_CONFIG, status)) {
        esdi::report_no_answer(status);
        return false;
    }
    platform::port_in_words(at::port::DATA, drive_config.words, esdi::BLOCK_WORDS);
    return true;
}

void set_sectors_per_track(int sectors) {
    // Integer division drops the remainder: 20832 bytes over 36 sectors gives 578, leaving 24
    // bytes over. `sectors` must not be zero. The largest result, 65535 / 30 = 2184, stays below
    // 4096.
    const unsigned bytes_per_sector =
        drive_config.words[esdi::CONFIG_BYTES_PER_TRACK_WORD] / static_cast<unsigned>(sectors);
    // A 16-bit track length over at least 30 sectors always fits the
    // command word's 12-bit parameter.
    const esdi::EsdiCommandWord command =
        esdi::esdi_command_word(at::esdi_opcode::SET_BYTES_PER_SECTOR, bytes_per_sector);
    // Both halves of the word must be in the cylinder registers before the command write below
    // hands them over.
    platform::port_out(at::port::CYLINDER_LOW, static_cast<std::uint8_t>(command.value & 0xFF));
    platform::port_out(at::port::CYLINDER_HIGH, static_cast<std::uint8_t>(command.value >> 8));
    platform::port_out(at::port::COMMAND_W, at::opcode::ESDI_COMMAND);
    std::uint8_t status = 0;
    if (!esdi::wait_while_busy(status)) {
        esdi::report_no_answer(status);
        return;
    }
    esdi::print_string("\r\n\n STATUS  = $");
    esdi::print_hex_byte(platform::port_in(at::port::STATUS_R));
}

void show_config() {
    for (int word = 0; word < 10; ++word) {
        esdi::print_string(CONFIG_LABELS[word]);
        esdi::print_hex_word(drive_config.words[word]);
    }
}

}  // namespace esdicfg
