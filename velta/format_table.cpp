// SPDX-License-Identifier: MIT
// Format tables: which sector number each physical slot of a track carries,
// laid out with the interleave, the head skew and the spare slot.

#include <algorithm>
#include <cstring>

#include "velta/velta.h"

namespace velta {

namespace {

std::uint8_t& flag_of(FormatTable& table, int slot) { return table.bytes[2 * slot]; }
std::uint8_t& number_of(FormatTable& table, int slot) { return table.bytes[2 * slot + 1]; }

}  // namespace

void build_format_table(std::uint8_t flag, int head, FormatTable& table) {
    std::fill(table.bytes, table.bytes + BLOCK_BYTES, UNUSED_TABLE_BYTE);
    const int n = data_sectors();
    int slot = (head * drive_spec.skew) % n;
    for (int i = 0; i < n; ++i) {
        // An interleave sharing a factor with n lands on a taken slot; the
        // sector goes to the next free one.
        while (flag_of(table, slot) != UNUSED_TABLE_BYTE) slot = (slot + 1) % n;
        flag_of(table, slot) = flag;
        number_of(table, slot) = static_cast<std::uint8_t>(i + 1);
        slot = (slot + drive_spec.interleave) % n;
    }
    if (drive_spec.alt_sector != 0) {
        flag_of(table, n) = flag;
        number_of(table, n) = 0;
    }
}

void build_spared_table(int bad_sector_number) {
    FormatTable& spared = buffers.spare_buffer;
    std::memcpy(spared.bytes, buffers.format_tables[transfer.current_head].bytes, SECTOR_BUFFER_SIZE);
    const int last_slot = drive_spec.sectors - 1;  // the spare's slot
    int found = 0;
    while (found < last_slot && number_of(spared, found) != bad_sector_number) ++found;
    // Every slot from the bad one on moves one slot later; the spare slot
    // takes the last data sector and the bad slot is left flagged, numbered 0.
    for (int slot = last_slot; slot > found; --slot) {
        flag_of(spared, slot) = flag_of(spared, slot - 1);
        number_of(spared, slot) = number_of(spared, slot - 1);
    }
    flag_of(spared, found) = BAD_SECTOR;
    number_of(spared, found) = 0;
}

}  // namespace velta
