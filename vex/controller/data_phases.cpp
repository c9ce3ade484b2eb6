// SPDX-License-Identifier: MIT
// The data phases of the command engine: sectors move block by block
// between the data port and a buffer, 256 words per block after DRQ, with
// the 7 check bytes of read long and write long moved singly.
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/controller/engine_waits.h"

using controller_part::settings;

namespace {

inline constexpr int SECTOR_BYTES = 512;
inline constexpr int CHECK_BYTES = 7;
// Up to this many blocks the sectors lie one after another in the buffer;
// beyond it every block lands on the first slot.
inline constexpr int MAX_PLACED_BLOCKS = 36;

bool places_blocks() { return settings.block_count <= MAX_PLACED_BLOCKS; }

// The byte count a phase leaves in its buffer's count: all bytes moved
// while blocks are placed, one block's worth when they all share a slot.
std::int16_t buffer_count(std::int32_t bytes) {
    return static_cast<std::int16_t>(places_blocks() ? bytes : bytes / settings.block_count);
}

// The address of block `block` of a multi-block command, counted the way
// the controller steps through sectors: the next sector number, then
// sector 1 of the next head, then of the next cylinder.
struct BlockAddress {
    int cylinder = 0;
    int head = 0;
    int sector = 0;
};

BlockAddress block_address(int block) {
    BlockAddress a{settings.cylinder, settings.head, settings.sector};
    for (int i = 0; i < block; ++i) {
        if (a.sector < settings.sectors_per_track) {
            a.sector += 1;
            continue;
        }
        a.sector = 1;
        a.head += 1;
        if (a.head >= settings.heads) {
            a.head = 0;
            a.cylinder += 1;
        }
    }
    return a;
}

// The first block whose status shows corrected data, block `block` of the
// command: its location becomes the last error, it is counted, and
// reported unless the operator's settings or the expected outcome of the
// ECC test keep it quiet.
void note_corrected_data(int block) {
    int sec = platform::port_in(at::port::SECTOR_NUMBER);
    // In a multi-block read the board has already moved the sector register
    // on to the sector after the corrected one, except at the last sector of
    // the track, where it stays. So a register showing the last sector is
    // either that sector or the one before it moved on; the block's own
    // place in the command tells which.
    const bool moved_on =
        settings.sectors_per_track > sec || (settings.sectors_per_track == sec && block_address(block).sector != sec);
    if (settings.block_count > 1 && moved_on) sec -= 1;
    error_word = CORRECTED_WORD;
    error_sector = static_cast<std::uint16_t>(sec);
    // Low byte first: the two reads are separate statements so that they
    // reach the board in task-file order.
    const int cyl_low = platform::port_in(at::port::CYLINDER_LOW);
    const int cyl = cyl_low + 256 * platform::port_in(at::port::CYLINDER_HIGH);
    if (!suppress_error_count) {
        run_counters.error_count += 1;
        ErrorKindTable[DataCorrected].count += 1;
    }
    const int hd = platform::port_in(at::port::SDH) & at::SDH_HEAD_MASK;

    const bool statistics_will_reread = settings.sret != 0 && !settings.stop_on_error;
    const bool correction_expected =
        expected_status != 0 && (expected_status == at::status::CORRECTED || !(expected_status & at::status::ERROR));
    if (statistics_will_reread || correction_expected) return;
    if (!suppress_error_count) print_both("Corrected Data ERROR at C:%3d S:%2d H:%d\n", cyl, sec, hd);
    if (settings.stop_on_error) error_stop();
}

// With ID logging on, every sector of a plain write carries its own
// cylinder (high byte first), head and sector in its first four bytes; the
// buffer keeps the stamped bytes.
void stamp_block(std::uint8_t* block_start, int block) {
    const BlockAddress a = block_address(block);
    block_start[0] = static_cast<std::uint8_t>((a.cylinder >> 8) & 0xFF);
    block_start[1] = static_cast<std::uint8_t>(a.cylinder & 0xFF);
    block_start[2] = static_cast<std::uint8_t>(a.head & 0xFF);
    block_start[3] = static_cast<std::uint8_t>(a.sector & 0xFF);
}

// True when the block just moved ended the phase: the data phase stops
// after a block whose status shows an error or corrected data.
bool block_ends_phase() {
    if (!wait_while_busy()) return true;
    return (read_status() & (at::status::ERROR | at::status::CORRECTED)) != 0;
}

}  // namespace

// The words go straight into the buffer, each low byte first.
void read_sector_words(std::uint8_t* buffer) { platform::port_in_word_bytes(at::port::DATA, buffer, SECTOR_BYTES / 2); }

void write_sector_words(const std::uint8_t* buffer) {
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian host a sector at a word boundary of the buffer
        // (whose storage is words, handled as bytes) already is its 256
        // words, low byte first, and goes out as it lies. Only the sectors
        // of a multi-block write long, 519 bytes apart, can lie off one;
        // they are copied first.
        if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(std::uint16_t) == 0) {
            platform::port_out_words(at::port::DATA, reinterpret_cast<const std::uint16_t*>(buffer), SECTOR_BYTES / 2);
            return;
        }
    }
    std::uint16_t words[SECTOR_BYTES / 2];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(words, buffer, SECTOR_BYTES);
    } else {
        for (int i = 0; i < SECTOR_BYTES / 2; ++i) {
            words[i] = static_cast<std::uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
        }
    }
    platform::port_out_words(at::port::DATA, words, SECTOR_BYTES / 2);
}

std::int32_t read_data_phase(std::uint8_t* buffer) {
    print_if_logall("Read Data Start\n");
    std::uint8_t* p = buffer;
    std::int32_t bytes = 0;
    bool corrected = false;
    for (int i = 0; i < settings.block_count; ++i) {
        if (!corrected) {
            corrected = (platform::port_in(at::port::STATUS_R) & at::status::CORRECTED) != 0;
            if (corrected) note_corrected_data(i);
        }
        if (!wait_for_drq()) break;
        read_sector_words(p);
        if (places_blocks()) p += SECTOR_BYTES;
        bytes += SECTOR_BYTES;
        if (settings.opcode == at::opcode::READ_LONG) {
            if (!wait_for_drq()) break;
            for (int k = 0; k < CHECK_BYTES; ++k) p[k] = platform::port_in(at::port::DATA);
            p += CHECK_BYTES;
            bytes += CHECK_BYTES;
        }
        if (block_ends_phase()) {
            // A later block that needed correction ends the phase before
            // the check at the start of its turn; it is noted here, so that
            // a correction on any block is counted, located and reported
            // once. That block stays untransferred.
            if (!corrected && (platform::port_in(at::port::STATUS_R) & at::status::CORRECTED) != 0)
                note_corrected_data(i + 1);
            break;
        }
    }
    read_status();
    if (settings.logging_mode == log_level::NORMAL) print_console("%ld Data Bytes Read\n", static_cast<long>(bytes));
    flush_status_history();
    print_if_logall("Read Data Done\n");
    read_count = buffer_count(bytes);
    return read_count;
}

std::int32_t write_data_phase(std::uint8_t* buffer) {
    print_if_logall("Data Write Start\n");
    std::uint8_t* p = buffer;
    std::int32_t bytes = 0;
    for (int i = 0; i < settings.block_count; ++i) {
        if (!wait_for_drq()) break;
        if (settings.opcode == at::opcode::WRITE && settings.id_logging) stamp_block(p, i);
        write_sector_words(p);
        if (places_blocks()) p += SECTOR_BYTES;
        bytes += SECTOR_BYTES;
        if (settings.opcode == at::opcode::WRITE_LONG) {
            if (!wait_for_drq()) break;
            for (int k = 0; k < CHECK_BYTES; ++k) platform::port_out(at::port::DATA, p[k]);
            p += CHECK_BYTES;
            bytes += CHECK_BYTES;
        }
        if (block_ends_phase()) break;
    }
    read_status();
    if (settings.logging_mode == log_level::NORMAL) print_console("%ld Data Bytes Written\n", static_cast<long>(bytes));
    print_if_logall("Data Write Done\n");
    flush_status_history();
    write_count = buffer_count(bytes);
    return write_count;
}
