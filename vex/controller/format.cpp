// SPDX-License-Identifier: MIT
// The format-track table and the whole-drive format.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "vex/controller/controller.h"

using controller_part::settings;

namespace {

inline constexpr std::uint8_t FREE_SLOT = 0xFF;
// The table goes to the board as one 512-byte block: a flag byte and a
// sector number for each of at most 256 slots.
inline constexpr int TABLE_BLOCK_BYTES = 512;
inline constexpr int MAX_TABLE_SLOTS = TABLE_BLOCK_BYTES / 2;

// Formats the current track, its sectors flagged bad when the track is in
// the bad-track list and skipping is on. True when a key is waiting: the
// format stops and leaves the typed line to the command reader.
bool format_current_track() {
    settings.format_flag = track_is_usable(settings.cylinder, settings.head) ? 0 : BAD_BLOCK_FLAG;
    settings.opcode = at::opcode::FORMAT_TRACK;
    run_command("format.drive");
    print_mark('.');
    return platform::key_waiting();
}

// Formats heads first_head .. last_head - 1 of every cylinder from `start`
// on. True when a key stopped it.
bool format_heads(std::int16_t start, std::int16_t first_head, std::int16_t last_head) {
    for (settings.cylinder = start; settings.cylinder < settings.cylinders; settings.cylinder += 1) {
        for (settings.head = first_head; settings.head < last_head; settings.head += 1) {
            if (format_current_track()) return true;
        }
    }
    return false;
}

}  // namespace

// A table for more sectors than `sector_size` / 2 slots would run past the
// free area; the free area is then widened to one slot per sector, up to
// the 256 slots of the block the board receives. Sector numbers beyond
// the 256th slot are not placed: the board refuses such a count, and the
// engine reports the refusal.
void make_format_table() {
    if (current_buffer != write_buffer) print_text("Error - Read Buffer will be destroyed\n");
    const int slots = std::clamp<int>(settings.sectors_per_track, 0, MAX_TABLE_SLOTS);
    const int free_bytes = std::max<int>(settings.sector_size, 2 * slots);
    std::memset(current_buffer, FREE_SLOT, static_cast<std::size_t>(free_bytes));

    // Above 8 the interleave also means: number the sectors from 0.
    int step = settings.interleave;
    int first_number = 1;
    if (settings.interleave > 8) {
        step = settings.interleave - 8;
        first_number = 0;
    }
    int pos = 0;
    for (int n = first_number; n < first_number + slots; ++n) {
        for (;;) {
            // A step past the end goes back to the first slot, not round by
            // the track length.
            if (pos >= slots) pos = 0;
            if (current_buffer[2 * pos + 1] == FREE_SLOT) {
                current_buffer[2 * pos] = static_cast<std::uint8_t>(settings.format_flag & 0xFF);
                current_buffer[2 * pos + 1] = static_cast<std::uint8_t>(n);
                pos += step;
                break;
            }
            pos += 1;
        }
    }
}

void format_drive() {
    const ScopedSetting errors_only(settings.logging_mode, log_level::ERRORS);
    const std::int16_t first_sweep_heads = std::min<std::int16_t>(settings.heads, 8);
    const std::int16_t start = settings.cylinder;

    // Heads 0 to 7 of every cylinder first, then, after a recalibrate,
    // heads 8 and up.
    if (!format_heads(start, 0, first_sweep_heads)) {
        settings.opcode = at::opcode::RECALIBRATE;
        run_command("recal");
        format_heads(start, 8, settings.heads);
    }
}
