// SPDX-License-Identifier: MIT
// The ECC correction test (tecc): for each of a fixed list of bursts, a
// sector of pattern 1 is read long, a run of its bits is inverted, the
// altered sector goes back with its old check bytes, and the controller
// has to find and correct the burst on the next read.
#include <algorithm>
#include <cstring>
#include <utility>

#include "vex/controller/controller.h"

using controller_part::settings;

namespace {

// The CV8450's correction record, as its correct command returns it at
// the start of the data block: the byte offset of the burst (high byte
// first) in bytes 4 and 5, the three bytes to exclusive-or there in bytes
// 6 to 8.
struct CorrectionRecord {
    int byte_offset = 0;
    std::uint8_t pattern[3] = {};
};

CorrectionRecord correction_record(const std::uint8_t* block) {
    CorrectionRecord record;
    record.byte_offset = (block[4] << 8) | block[5];
    std::memcpy(record.pattern, block + 6, sizeof record.pattern);
    return record;
}

// Checks in software what the chip's record says against the burst that
// was injected. The record comes from the correct command's data block
// (now in `read_buffer`); the altered data is in `write_buffer`, as it
// went to the disk with write long. The altered data is copied into the
// read buffer and corrected there with the record, the injected burst is
// inverted back in the write buffer, and the two must agree.
void check_correction(int offset, int bits) {
    const CorrectionRecord record = correction_record(read_buffer);
    const int size = std::clamp<int>(settings.sector_size, 0, BUFFER_SIZE);
    std::memcpy(read_buffer, write_buffer, static_cast<std::size_t>(size));
    flip_bits(write_buffer, offset, bits);
    for (int k = 0; k < 3; ++k) {
        const int at = record.byte_offset + k;
        if (at < BUFFER_SIZE) read_buffer[at] ^= record.pattern[k];
    }
    const bool pattern_given = record.pattern[0] != 0 || record.pattern[1] != 0 || record.pattern[2] != 0;
    if (!pattern_given || compare_bytes(read_buffer, write_buffer, size) == -1) return;
    print_text("\nCV8450 Correction Command Failure\n");
    print_console("Tried to Correct %3d Bit(s)\n", bits);
    print_console("At Bit Offset: %4d (%3d bytes)\n", offset, offset / 8);
}

}  // namespace

void flip_bits(std::uint8_t* buffer, int offset, int bits) {
    // Bit 0 is the most significant bit of byte 0; there is no bit before it.
    if (offset < 0) return;
    int byte = offset / 8;
    int bit = offset % 8;
    for (int i = 0; i < bits; ++i) {
        buffer[byte] ^= static_cast<std::uint8_t>(0x80 >> bit);
        if (++bit == 8) {
            bit = 0;
            ++byte;
        }
    }
}

void write_pattern_one() {
    settings.pattern = 1;
    settings.opcode = at::opcode::WRITE;
    run_command("write");
}

void ecc_test_step(std::int16_t offset, int bits, std::uint16_t expected) {
    const std::int16_t saved_retries_disabled = settings.retries_disabled;
    expected_status = 0;
    settings.retries_disabled = 0;
    write_pattern_one();

    current_buffer = read_buffer;
    settings.opcode = at::opcode::READ_LONG;
    run_command("read.long");
    // The sector just read, with its check bytes, is what goes back; the
    // buffers change roles instead of copying it.
    std::swap(read_buffer, write_buffer);
    flip_bits(write_buffer, offset, bits);
    current_buffer = write_buffer;
    settings.opcode = at::opcode::WRITE_LONG;
    run_command("write.long");

    // The read that must meet the burst: its outcome is expected, so it is
    // neither counted nor reported.
    expected_status = expected;
    suppress_error_count = true;
    current_buffer = read_buffer;
    settings.opcode = at::opcode::READ;
    run_command("read");
    suppress_error_count = false;
    print_mark('.');
    expected_status = 0;
    settings.retries_disabled = saved_retries_disabled;

    if (settings.chip == controller_chip::CV8430 || bits > settings.burst_length) return;

    // The CV8450 corrects on command: with retries off the read reports the
    // burst as an error and the correct command repairs the sector.
    settings.opcode = at::opcode::READ_VERIFY;
    run_command("scan");
    expected_status = at::status::ERROR;
    settings.retries_disabled = 1;
    current_buffer = read_buffer;
    settings.opcode = at::opcode::READ;
    run_command("read");
    current_buffer = read_buffer;
    settings.opcode = at::opcode::CORRECT;
    run_command("correct");
    expected_status = 0;
    settings.opcode = at::opcode::READ_VERIFY;
    run_command("scan");
    check_correction(offset, bits);
    expected_status = 0;
    settings.retries_disabled = saved_retries_disabled;
}

void ecc_test() {
    if (settings.ecc_mode != check_mode::ECC) return;
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    const int s = settings.sector_size;
    const auto at = [](int bit) { return static_cast<std::int16_t>(bit); };

    ecc_test_step(0, 1, at::status::CORRECTED);                // first data bit
    ecc_test_step(7, 2, at::status::CORRECTED);                // across the first byte boundary
    ecc_test_step(at(s / 2 * 8), 1, at::status::CORRECTED);    // middle of the data
    ecc_test_step(at((s - 1) * 8), 1, at::status::CORRECTED);  // last data byte
    ecc_test_step(at(s * 8), 1, at::status::CORRECTED);        // first check byte
    ecc_test_step(at((s + 1) * 8), 2, at::status::CORRECTED);  // second check byte
    ecc_test_step(at((s + 2) * 8), 3, at::status::CORRECTED);  // third check byte
    for (int n = 1; n <= settings.burst_length; ++n) ecc_test_step(0, n, at::status::CORRECTED);
    ecc_test_step(0, settings.burst_length + 1, at::status::ERROR);  // one bit too long

    write_pattern_one();
    expected_status = 0;
    print_text("\n");
}
