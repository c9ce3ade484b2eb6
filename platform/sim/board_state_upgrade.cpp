// SPDX-License-Identifier: MIT
#include "platform/sim/board_state_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {

// An empty string, which is what a missing file gives, fails at the size test before anything is
// copied. The range test on loaded_drive matters because upgrade_board_state indexes drives[] with
// it and with 1 minus it. When a later test fails, `p` already holds the refused bytes.
bool parked_is_sound(const std::string& bytes, ParkedDriveV1& p) {
    if (bytes.size() != sizeof p) return false;
    std::memcpy(&p, bytes.data(), sizeof p);
    return std::memcmp(p.magic, PARKED_DRIVE_MAGIC, sizeof p.magic) == 0 && p.version == PARKED_DRIVE_V1 &&
           p.size == sizeof p && p.loaded_drive <= 1;
}

// Serves both BoardStateV1 and ParkedDriveV1, which name a drive's fields alike but place them at
// different offsets, so each is copied by name. The reserved bytes stay zero.
template <typename Fields>
DriveState drive_fields(const Fields& f) {
    DriveState d{};
    d.media_time_ns = f.media_time_ns;
    d.bytes_per_sector = f.bytes_per_sector;
    d.actuator_cylinder = f.actuator_cylinder;
    d.esdi_status = f.esdi_status;
    d.logical_sectors = f.logical_sectors;
    d.logical_heads = f.logical_heads;
    std::memcpy(d.correction, f.correction, sizeof d.correction);
    d.correction_pending = f.correction_pending;
    d.correction_head = f.correction_head;
    d.correction_sector = f.correction_sector;
    d.correction_cylinder = f.correction_cylinder;
    return d;
}

// Larger than a board state of any layout.
constexpr std::size_t MAX_STATE_BYTES = 65536;

// The content of the plain file `name`; empty when it is missing, is no
// plain file or cannot be read.
std::string content_of(const MachineDirectory& dir, const char* name) {
    std::string content, ignored;
    // The error text is dropped: callers see a failed read only as an empty string, which matches
    // no state's size.
    if (!dir.read_file(name, content, ignored, MAX_STATE_BYTES)) content.clear();
    return content;
}

}  // namespace

// The exact size is tested first, so the header copy stays within `bytes`. The magic is the same
// in both layouts; the version tells them apart.
bool is_board_state_v1(const std::string& bytes) {
    if (bytes.size() != sizeof(BoardStateV1)) return false;
    BoardStateHeader h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    return std::memcmp(h.magic, BOARD_STATE_MAGIC, sizeof h.magic) == 0 && h.version == BOARD_STATE_V1 &&
           h.size == sizeof(BoardStateV1);
}

bool upgrade_board_state(const std::string& v1_state, const std::string& parked, int drives, BoardState& state) {
    if (!is_board_state_v1(v1_state)) return false;
    BoardStateV1 old{};
    std::memcpy(&old, v1_state.data(), sizeof old);
    ParkedDriveV1 other{};
    const bool two = drives > 1;
    // Refusing here, before `state` is written, leaves the caller's struct as it was.
    if (two && !parked_is_sound(parked, other)) return false;

    // upgrade_board_state_files writes the struct out byte for byte, so the reserved bytes and an
    // unused second drive must be zero.
    std::memset(&state, 0, sizeof state);
    std::memcpy(state.magic, BOARD_STATE_MAGIC, sizeof state.magic);
    state.version = BOARD_STATE_VERSION;
    state.size = sizeof state;
    // Version 1 keeps drive fields in between the board's, which shifts the offsets
    // (command_counts at 64 there, 56 here), so no block copy would fit.
    state.clock_ns = old.clock_ns;
    state.busy_until_ns = old.busy_until_ns;
    state.prng = old.prng;
    state.sectors_read = old.sectors_read;
    state.sectors_written = old.sectors_written;
    std::memcpy(state.command_counts, old.command_counts, sizeof state.command_counts);
    state.error = old.error;
    state.precomp = old.precomp;
    state.count = old.count;
    state.sector = old.sector;
    state.cylinder_low = old.cylinder_low;
    state.cylinder_high = old.cylinder_high;
    state.sdh = old.sdh;
    state.status = old.status;
    state.control = old.control;
    state.format_gap = old.format_gap;
    // Both layouts use the same enums, so a command in progress carries over with its phase.
    state.phase = old.phase;
    state.next_step = old.next_step;
    state.transfer = old.transfer;
    state.command = old.command;
    state.end_status = old.end_status;
    state.end_error = old.end_error;
    state.block_status = old.block_status;
    state.block_error = old.block_error;
    state.remaining = old.remaining;
    state.format_count = old.format_count;
    state.blocks_moved = old.blocks_moved;
    state.data_pos = old.data_pos;
    state.data_len = old.data_len;
    std::memcpy(state.buffer, old.buffer, sizeof state.buffer);
    std::memcpy(state.data_stack, old.data_stack, sizeof state.data_stack);
    // With loaded_drive 1, the old board.state fills drives[1] and the parked file drives[0]. A
    // single drive is always drive 0.
    const int loaded = two ? other.loaded_drive : 0;
    state.drives[loaded] = drive_fields(old);
    if (two) state.drives[1 - loaded] = drive_fields(other);
    return true;
}

// Converts in memory only; the files stay unchanged.
bool read_board_state(const MachineDirectory& dir, int drives, BoardState& state) {
    const std::string bytes = content_of(dir, STATE_FILE);
    if (is_board_state_v1(bytes)) return upgrade_board_state(bytes, content_of(dir, PARKED_FILE), drives, state);
    if (bytes.size() != sizeof state) return false;
    // The header is tested after the copy, so on false `state` may hold a refused file's bytes.
    std::memcpy(&state, bytes.data(), sizeof state);
    return std::memcmp(state.magic, BOARD_STATE_MAGIC, sizeof state.magic) == 0 &&
           state.version == BOARD_STATE_VERSION && state.size == sizeof state;
}

bool upgrade_board_state_files(const MachineDirectory& dir, int drives, std::string& error) {
    struct stat state_st {
    }, parked_st{};
    const bool has_state = dir.stat_entry(STATE_FILE, state_st);
    const bool has_parked = dir.stat_entry(PARKED_FILE, parked_st);
    // A board.state that is no plain file is refused when it is opened;
    // until then nothing beside it changes.
    if (has_state && !S_ISREG(state_st.st_mode)) return true;
    // A drive1.state that is a link or no plain file is refused, as every
    // machine file is, and what it points to is not touched.
    if (has_parked && !S_ISREG(parked_st.st_mode)) {
        // Only this open can put a message in `error` on this path; the result is false whatever
        // it returns.
        const int fd = dir.open_file(PARKED_FILE, O_RDONLY, error);
        if (fd >= 0) close(fd);
        return false;
    }
    // A file of the current size, 3248 bytes, is not read at all; version 1 files are shorter.
    if (has_state && static_cast<std::size_t>(state_st.st_size) != sizeof(BoardState)) {
        const std::string bytes = content_of(dir, STATE_FILE);
        BoardState state{};
        // Only a failed replacement returns here, before drive1.state is removed, since another
        // conversion would need it.
        if (is_board_state_v1(bytes) && upgrade_board_state(bytes, content_of(dir, PARKED_FILE), drives, state) &&
            !dir.replace_file(STATE_FILE, std::string(reinterpret_cast<const char*>(&state), sizeof state), error))
            return false;
    }
    // Also reached when nothing was converted, so a leftover drive1.state goes then too.
    return !has_parked || dir.remove_file(PARKED_FILE, error);
}

}  // namespace sim
