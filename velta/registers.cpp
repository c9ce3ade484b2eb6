// SPDX-License-Identifier: MIT
// Register primitives, the task file and the waits through which velta
// drives the controller. Each primitive is a few port accesses and does not
// wait; the caller waits.

#include "platform/platform.h"
#include "velta/controller_ports.h"
#include "velta/velta.h"

namespace velta {

namespace {

std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// A board that stops answering would hold the program in a wait for ever;
// the operator is told, and the program ends, since no later command can
// work either.
[[noreturn]] void board_not_answering(const char* waiting_for) {
    const std::uint8_t status = get_status();
    print_at(22, 1, "   Controller not answering (%s, status %2x)                    ", waiting_for, status);
    print_at(18, 30, "press any key to exit.");
    read_key();
    leave_program("exit VELTA\n", 1);
}

}  // namespace

TaskFile make_task_file() {
    TaskFile task;
    task.precomp = static_cast<std::uint16_t>(drive_spec.precomp);
    task.sector_count = static_cast<std::uint16_t>(transfer.sector_count);
    task.sector_number = static_cast<std::uint16_t>(transfer.sector_number);
    task.cylinder_low = static_cast<std::uint16_t>(transfer.current_cylinder % 256);
    task.cylinder_high = static_cast<std::uint16_t>(transfer.current_cylinder / 256);
    task.sdh = static_cast<std::uint16_t>(at::SDH_BASE + ((drive_spec.drive * 16) & at::SDH_DRIVE) +
                                          (transfer.current_head & at::SDH_HEAD_MASK));
    return task;
}

void load_task_file() {
    const TaskFile task = make_task_file();
    platform::port_out(at::port::PRECOMP_W, low_byte(task.precomp));
    platform::port_out(at::port::SECTOR_COUNT, low_byte(task.sector_count));
    platform::port_out(at::port::SECTOR_NUMBER, low_byte(task.sector_number));
    platform::port_out(at::port::CYLINDER_LOW, low_byte(task.cylinder_low));
    platform::port_out(at::port::CYLINDER_HIGH, low_byte(task.cylinder_high));
    platform::port_out(at::port::SDH, low_byte(task.sdh));
}

void pulse_reset() {
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_ASSERTED);
    // The reset is held for as long as a 511-step count takes; the board
    // needs only the edge, the count keeps the pulse from being too short.
    volatile std::uint16_t delay = 511;
    while (delay > 0) delay = static_cast<std::uint16_t>(delay - 1);
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_RELEASED);
}

void set_drive_parameters(int drive, int sectors, int highest_head) {
    platform::port_out(at::port::SECTOR_COUNT, low_byte(sectors));
    platform::port_out(at::port::SDH, low_byte((highest_head & at::SDH_HEAD_MASK) + ((drive * 16) & at::SDH_DRIVE)));
    platform::port_out(at::port::COMMAND_W, at::opcode::INITIALIZE_DRIVE);
}

void recalibrate(int rate) {
    platform::port_out(at::port::COMMAND_W, low_byte(at::opcode::RECALIBRATE + (rate & at::STEP_RATE_MASK)));
}

void read_verify(int flags) { platform::port_out(at::port::COMMAND_W, low_byte(at::opcode::READ_VERIFY + flags)); }

void write_sectors(int retry_disable, int long_mode) {
    platform::port_out(at::port::COMMAND_W, low_byte(at::opcode::WRITE + retry_disable + long_mode));
}

void format_track() { platform::port_out(at::port::COMMAND_W, at::opcode::FORMAT_TRACK); }

void send_sector(const FormatTable& buffer) {
    // The data port takes the bytes as little-endian words, as the PC's
    // string output moves them from memory.
    std::uint16_t words[BLOCK_BYTES / 2];
    for (int i = 0; i < BLOCK_BYTES / 2; ++i) {
        words[i] = static_cast<std::uint16_t>(buffer.bytes[2 * i] | (buffer.bytes[2 * i + 1] << 8));
    }
    platform::port_out_words(at::port::DATA, words, BLOCK_BYTES / 2);
}

bool busy() { return (platform::port_in(at::port::STATUS_R) & at::status::BUSY) != 0; }

std::uint8_t get_status() { return platform::port_in(at::port::STATUS_R); }

std::uint8_t get_error() { return platform::port_in(at::port::ERROR_R); }

bool status_shows_error() { return (get_status() & ERROR_OR_CORRECTED) != 0; }

void wait_not_busy() {
    // Two complete polling loops back to back: the second catches a board
    // that drops busy for a moment between the phases of a command.
    for (int loop = 0; loop < 2; ++loop) {
        if (!platform::port_poll_until(at::port::STATUS_R, platform::StatusCondition::bits_are(at::status::BUSY, 0),
                                       WAIT_LIMIT_READS)
                 .met)
            board_not_answering("busy");
    }
}

bool wait_drq() {
    // A refused command (a table that does not fit the track, a sector that
    // cannot be found) ends without asking for data.
    constexpr auto drq_or_refused =
        platform::StatusCondition::bits_are(at::status::DRQ, at::status::DRQ) |
        platform::StatusCondition::bits_are(at::status::BUSY | at::status::ERROR, at::status::ERROR);
    const platform::PollResult poll = platform::port_poll_until(at::port::STATUS_R, drq_or_refused, WAIT_LIMIT_READS);
    if (!poll.met) board_not_answering("data request");
    return (poll.status & at::status::DRQ) != 0;
}

void init_controller() {
    pulse_reset();
    wait_not_busy();
    load_task_file();
    set_drive_parameters(drive_spec.drive, drive_spec.sectors, drive_spec.heads);
    wait_not_busy();
    // The recalibration is issued twice: a drive whose heads were far out
    // may not reach track 0 within the step count of one.
    for (int i = 0; i < 2; ++i) {
        load_task_file();
        recalibrate(0);
        wait_not_busy();
    }
    if (status_shows_error()) show_error_line();
}

}  // namespace velta
