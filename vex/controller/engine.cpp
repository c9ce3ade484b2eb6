// SPDX-License-Identifier: MIT
// The command engine: every controller command vex sends goes through
// run_command, which loads the task file from the settings, writes the
// command byte, polls busy, moves the data, checks the ending status and
// waits out the operator's delay.
#include <algorithm>

#include "platform/platform.h"
#include "vex/controller/controller.h"
#include "vex/controller/engine_waits.h"

using controller_part::settings;

StatusHistory status_history;
std::uint16_t expected_status = 0;
bool controller_gave_up = false;

namespace {

// Opcodes whose command byte carries the controller's retry-disable bit.
bool takes_retry_bit(int code) {
    return code == at::opcode::CORRECT || code == at::opcode::READ || code == at::opcode::READ_LONG ||
           code == at::opcode::WRITE || code == at::opcode::WRITE_LONG || code == at::opcode::READ_VERIFY;
}

// The operator's end-of-command wait: `delay` counts down, and every turn
// but the last looks for a key; a typed line is read and dropped. The count
// is unsigned so that a negative delay runs the full 32-bit circle, as the
// countdown of a 32-bit register does, instead of overflowing.
void end_of_command_delay() {
    std::uint32_t countdown = static_cast<std::uint32_t>(settings.delay);
    if (countdown == 0) return;
    while (--countdown != 0) {
        if (key_stop()) return;
    }
}

// A command whose wait gave up failed, whatever the status showed; it is
// reported and counted like any other failed command.
void report_gave_up(const char* name) {
    if (!suppress_error_count) run_counters.error_count += 1;
    print_both("%s ERROR - Controller Timeout\n", name);
}

}  // namespace

// The history's part of a status read, at logall.
void record_status(std::uint16_t s) {
    status_history.poll_count += 1;
    if (s == status_history.last_status) return;
    if (status_history.history_count < HISTORY_SIZE) {
        status_history.history_status[status_history.history_count] = s;
        status_history.history_polls[status_history.history_count] = status_history.poll_count;
        status_history.history_count += 1;
        status_history.last_status = s;
    }
}

std::int16_t issue_command() {
    print_if_logall("\nCommand Output Start\n");
    read_status();

    const int code = settings.opcode;
    int sdh = 0;
    int count = 0;
    if (code == at::opcode::INITIALIZE_DRIVE) {
        sdh = settings.drive * 16 + settings.heads - 1;
        count = settings.sectors_per_track;
    } else {
        sdh = settings.drive * 16 + settings.head + at::SDH_BASE;
        count = settings.block_count;
    }
    const auto out = [](std::uint16_t p, int v) { platform::port_out(p, static_cast<std::uint8_t>(v & 0xFF)); };
    out(at::port::SDH, sdh);
    out(at::port::CYLINDER_LOW, settings.cylinder & 0xFF);
    out(at::port::CYLINDER_HIGH, (settings.cylinder >> 8) & 0xFF);
    out(at::port::SECTOR_NUMBER, settings.sector & 0x3F);
    out(at::port::SECTOR_COUNT, code == at::opcode::FORMAT_TRACK ? settings.sectors_per_track : count);
    out(at::port::PRECOMP_W, settings.precomp_cylinder >> 2);

    int command = code;
    if (code == at::opcode::RECALIBRATE || code == at::opcode::SEEK) {
        command |= settings.step_rate & at::STEP_RATE_MASK;
    } else if (takes_retry_bit(code)) {
        command |= settings.retries_disabled & at::RETRY_DISABLE;
    } else if (code == at::opcode::FORMAT_TRACK) {
        make_format_table();
        out(at::port::SECTOR_COUNT, settings.sectors_per_track);
        out(at::port::SECTOR_NUMBER, settings.gap_size);
    }
    out(at::port::COMMAND_W, command);

    // The busy poll measures the command's time in status reads. It is
    // counted at 32 bits and handed back saturated at the 16-bit maximum,
    // so that a very long command still reads as long instead of wrapping
    // into a negative count that would look like a failure.
    // The count is of the reads that still showed busy without DRQ.
    static constexpr auto busy_without_drq_ended =
        platform::StatusCondition::bits_are_not(at::status::BUSY | at::status::DRQ, at::status::BUSY);
    const platform::PollResult busy = poll_status(busy_without_drq_ended, WAIT_LIMIT_READS);
    if (!busy.met) controller_gave_up = true;
    const auto polls = static_cast<std::int32_t>(busy.reads - 1);

    print_if_logall("\nCommand Output Done\n");
    flush_status_history();
    return static_cast<std::int16_t>(std::min<std::int32_t>(polls, 0x7FFF));
}

void error_stop() {
    print_console("\nError Stop - Press Enter to Resume\n");
    platform::buffered_line_input(scratch_line, LINE_SIZE - 1);
}

std::uint16_t status_phase(const char* name) {
    if (settings.logging_mode == log_level::ALL) print_text("Status Start\n");
    const std::uint16_t s = read_status();
    if (s & at::status::ERROR) {
        error_sector = platform::port_in(at::port::SECTOR_NUMBER);
        const bool expected = expected_status != 0 && (s & expected_status) == expected_status;
        if (!expected) {
            if (!suppress_error_count) run_counters.error_count += 1;
            const std::uint8_t e = platform::port_in(at::port::ERROR_R);
            error_word = static_cast<std::uint16_t>((s << 8) | e);
            const int sec = platform::port_in(at::port::SECTOR_NUMBER);
            // Low byte first: the two reads are separate statements so that they
            // reach the board in task-file order.
            const int cyl_low = platform::port_in(at::port::CYLINDER_LOW);
            const int cyl = cyl_low + 256 * platform::port_in(at::port::CYLINDER_HIGH);
            const int hd = platform::port_in(at::port::SDH) & at::SDH_HEAD_MASK;
            const bool quiet = settings.logging_mode & log_level::QUIET;
            if (!quiet) print_both("%s ERROR at C:%3d S:%2d H:%d -", name, cyl, sec, hd);
            count_error_kinds(e);
            if (!quiet) print_text("\n");
            if (settings.stop_on_error) {
                print_console("%s ERROR at C:%3d S:%2d H:%d - ", name, cyl, sec, hd);
                error_stop();
            }
        }
    }
    flush_status_history();
    if (settings.logging_mode == log_level::ALL) print_text("Status Done\n");
    return s & (at::status::ERROR | at::status::CORRECTED);
}

std::int16_t run_command(const char* name) {
    status_history.poll_count = 0;
    controller_gave_up = false;
    if (!(settings.logging_mode & log_level::ERRORS)) {
        print_text(name);
        print_text("\n");
    }

    const int code = settings.opcode;
    if (code == at::opcode::CORRECT || code == at::opcode::READ || code == at::opcode::READ_LONG) {
        current_buffer = read_buffer;
    } else if (code == at::opcode::WRITE || code == at::opcode::WRITE_LONG || code == at::opcode::FORMAT_TRACK) {
        current_buffer = write_buffer;
    }
    if (code == at::opcode::WRITE && settings.pattern != 0) fill_pattern(current_buffer);

    // The format table goes out as one block whatever the block count.
    const std::int16_t saved_block_count = settings.block_count;
    if (code == at::opcode::FORMAT_TRACK) settings.block_count = 1;

    std::int16_t result = issue_command();
    switch (code) {
        case at::opcode::WRITE_LONG:
            // The buffer now holds data with its own check bytes; a later
            // plain write must send it as it is, not a fresh pattern.
            settings.pattern = 0;
            [[fallthrough]];
        case at::opcode::WRITE:
            run_counters.sectors_written += settings.block_count;
            write_data_phase(current_buffer);
            if (status_phase(name) != 0) result = -1;
            break;
        case at::opcode::READ:
        case at::opcode::READ_LONG: run_counters.sectors_read += settings.block_count; [[fallthrough]];
        case at::opcode::CORRECT:
            read_data_phase(current_buffer);
            if (!suppress_error_count && status_phase(name) != 0) result = -1;
            break;
        case at::opcode::READ_VERIFY: run_counters.sectors_read += settings.block_count; [[fallthrough]];
        case at::opcode::RECALIBRATE:
        case at::opcode::SEEK:
        case at::opcode::DIAGNOSTIC:
        case at::opcode::INITIALIZE_DRIVE:
            if (status_phase(name) != 0) result = -1;
            break;
        case at::opcode::FORMAT_TRACK:
            write_data_phase(current_buffer);
            if (status_phase(name) != 0) result = -1;
            settings.block_count = saved_block_count;
            break;
        default: print_text("Not Currently Implemented\n"); break;
    }
    if (controller_gave_up) {
        report_gave_up(name);
        result = -1;
    }

    end_of_command_delay();
    return result;
}
