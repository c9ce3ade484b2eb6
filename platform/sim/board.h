// SPDX-License-Identifier: MIT
// The CV4900-KAS board as the host sees it through the task-file ports,
// the control register and the board registers: the task file, the
// command phases (busy, data in, data out) and the dispatch of each
// command to the drive or to the vendor commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/at_controller.h"
#include "platform/port_backend.h"
#include "platform/sim/board_state.h"
#include "platform/sim/drive.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"
#include "platform/sim/pacer.h"

namespace sim {

class Board {
public:
    // `media` holds the media of each drive of `config`, drive 0 first.
    // `journal`, when given, records every command the board executes.
    Board(const MachineConfig& config, std::span<MediaImage> media, BoardState& state,
          CommandJournal* journal = nullptr);

    // Puts the board and its drives in their power-on state.
    static void power_on(BoardState& state, const MachineConfig& config);

    ~Board() { sync_clock(); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Every access advances the board clock by one bus access. Programs poll
    // the status in tight loops, so a status read only counts itself; the
    // clock catches up at the next other access, or at the read on which
    // the busy phase in progress ends (on a paced board also at its
    // checkpoints).
    std::uint8_t read_status() {
        if (--reads_left_ == 0) status_event();
        return status_;
    }
    // What that many read_status calls would do, until a value meets `stop`
    // or `max_reads` reads are made, at once: the status changes only on
    // the read on which the busy phase ends, so the reads before it are
    // counted, not made.
    platform::PollResult poll_status(const platform::StatusCondition& stop, std::uint64_t max_reads);
    // Adds the status reads counted so far to the board clock.
    void sync_clock() {
        const std::uint64_t reads = reads_armed_ - reads_left_;
        state_.clock_ns += reads * access_ns_;
        if (state_.phase == Phase::Busy) tally_.busy_polls += reads;
        reads_armed_ = reads_left_;
    }
    std::uint8_t read(std::uint16_t port);
    // A write of a plain task-file register (precompensation to cylinder
    // high) on a board that is neither busy nor paced is taken here: no
    // busy end can come with it, so it only adds itself (with the status
    // reads counted before it) to the clock. Every other write takes the
    // whole access.
    void write(std::uint16_t port, std::uint8_t value) {
        static_assert(at::port::SDH - at::port::PRECOMP_W == 5 && at::port::CYLINDER_HIGH - at::port::PRECOMP_W == 4 &&
                      at::port::CYLINDER_LOW - at::port::PRECOMP_W == 3 &&
                      at::port::SECTOR_NUMBER - at::port::PRECOMP_W == 2 &&
                      at::port::SECTOR_COUNT - at::port::PRECOMP_W == 1);
        const unsigned plain = static_cast<unsigned>(port) - at::port::PRECOMP_W;
        if (plain <= at::port::SDH - at::port::PRECOMP_W && state_.phase != Phase::Busy && checkpoint_reads_ == 0) {
            state_.clock_ns += (reads_armed_ - reads_left_ + 1) * access_ns_;
            reads_armed_ = reads_left_;
            reinterpret_cast<std::uint8_t*>(&state_)[offsetof(BoardState, precomp) + plain] = value;
            if (port == at::port::SDH) {
                select_shown();
                status_ = state_.status;
            }
            return;
        }
        write_access(port, value);
    }
    void read_words(std::uint16_t* dst, std::size_t count);
    // The same into bytes, each word low byte first.
    void read_word_bytes(std::uint8_t* dst, std::size_t count);
    void write_words(const std::uint16_t* src, std::size_t count);

    // Paces the board by `pacer` (null: as fast as the host can). A paced
    // board keeps its clock behind wall time x pace at every command write
    // and every so many status reads; what it answers is the same.
    void set_pacer(Pacer* pacer);

    // The drive the SDH register selects: 0 or 1.
    int selected_drive() const { return (state_.sdh & at::SDH_DRIVE) != 0 ? 1 : 0; }
    // Whether a drive is attached as that drive.
    bool drive_attached(int drive) const { return (attached_ >> drive) & 1; }

private:
    struct Access;
    static constexpr std::uint8_t IDLE_STATUS = at::status::READY | at::status::SEEK_COMPLETE;

    // The status of an idle board: ready and seek complete when the
    // selected drive is there, neither when it is missing.
    std::uint8_t idle_status() const { return (attached_ >> selected_drive()) & 1 ? IDLE_STATUS : 0; }
    void select_shown() {
        if (state_.phase == Phase::Idle && state_.next_step == Step::End)
            state_.status = static_cast<std::uint8_t>(
                idle_status() | (state_.status & ~(at::status::READY | at::status::SEEK_COMPLETE)));
    }
    // The selected drive (drive 0 while the SDH register selects a drive
    // that is not there), and its own state.
    Drive& drive() { return *selectable_[static_cast<std::size_t>(selected_drive())]; }
    DriveState& drive_state() { return *selectable_states_[static_cast<std::size_t>(selected_drive())]; }
    // Gives up a command that a killed program left between two phases.
    void settle_interrupted_command();
    void status_event();
    // A write that takes the whole access.
    void write_access(std::uint16_t port, std::uint8_t value);
    // Works out on which status read the busy phase in progress ends (or
    // a paced board's next checkpoint comes), and takes the status the
    // reads until then return.
    void arm();
    void catch_up() {
        if (state_.phase == Phase::Busy && state_.clock_ns >= state_.busy_until_ns) end_busy();
    }
    void end_busy();
    void start_command(std::uint8_t command);
    void journal_started();
    void journal_abandoned() {
        if (journal_ != nullptr) journal_->ended(state_, tally_, CommandJournal::End::Abandoned);
    }
    // Every command ends here: the board is idle with the command's status
    // and error, and the journal records it.
    void finish(std::uint8_t status_bits, std::uint8_t error);
    std::uint8_t in_progress_bit() const;
    void go_busy(std::uint64_t until_ns, Step next);
    void raise_drq(Phase phase, Transfer transfer, std::uint16_t length);
    void block_moved();

    int target_cylinder() const { return state_.cylinder_low | (state_.cylinder_high << 8); }
    int target_head() const { return state_.sdh & at::SDH_HEAD_MASK; }
    std::uint64_t seek_to_target();
    void advance_address();
    std::uint64_t step_to_next_sector(std::uint64_t when);
    void count_corrected_sector();

    void start_read();
    void read_next_block(std::uint64_t start_ns);
    void take_stored_block(const SectorOutcome& outcome);
    void start_write(std::uint8_t command);
    void write_block();
    void start_verify(std::uint8_t command);
    void start_format();
    void format_track();
    void start_seek(int cylinder);
    void start_recalibrate();
    void start_esdi_command();

    const MachineConfig& config_;
    BoardState& state_;
    CommandTally tally_;  // of the command in progress, for the journal; the drives add to it
    std::array<std::optional<Drive>, MAX_DRIVES> drives_;  // empty where no drive is attached
    unsigned attached_ = 0;                                // bit d: drive d is attached
    // By the SDH drive bit: the drive a command works on (drive 0 for one
    // that is not there), and its state.
    std::array<Drive*, MAX_DRIVES> selectable_{};
    std::array<DriveState*, MAX_DRIVES> selectable_states_{};
    std::uint64_t reads_left_ = UINT64_MAX;   // status reads until the busy phase ends
    std::uint64_t reads_armed_ = UINT64_MAX;  // reads_left_ when last brought up to date
    std::uint8_t status_ = 0;
    std::uint64_t access_ns_;
    CommandJournal* journal_;
    Pacer* pacer_ = nullptr;
    // Status reads between two looks at wall time on a paced board; 0 unpaced.
    std::uint64_t checkpoint_reads_ = 0;
    // Whether the sector buffer holds the codeword of a zero sector, put
    // there by a read of this board that nothing has written over since:
    // only reads write the buffer during a read command, and any other
    // command may.
    bool buffer_holds_zeros_ = false;
};

}  // namespace sim
