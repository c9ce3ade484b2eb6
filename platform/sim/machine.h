// SPDX-License-Identifier: MIT
// A simulated machine: the board, its drives and media, the CMOS and the
// board's volatile state, opened from a locked machine directory (the
// machine store, machine_store.h, which names its files), and the ports
// that reach them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/at_controller.h"
#include "platform/port_backend.h"
#include "platform/sim/board.h"
#include "platform/sim/board_state.h"
#include "platform/sim/cmos.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_files.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/media_image.h"
#include "platform/sim/pacer.h"

namespace sim {

class Machine : public platform::PortBackend {
public:
    ~Machine() override;

    // What open does when the directory holds no machine: fails, or
    // creates one with the default configuration first.
    enum class WhenMissing : std::uint8_t { Fail, CreateDefault };
    // The default machine is created on first use, a named one is not.
    static WhenMissing when_missing(bool is_default) {
        return is_default ? WhenMissing::CreateDefault : WhenMissing::Fail;
    }

    // Locks `dir` for `program_name` and opens the machine there, as
    // `missing` says when there is none. On failure `in_use`, when given, tells whether
    // it was because another program holds the machine.
    static std::unique_ptr<Machine> open(const std::string& dir, const char* program_name, WhenMissing missing,
                                         std::string& error, bool* in_use = nullptr);

    std::uint8_t in(platform::io_port_t port) override {
        if (port == at::port::STATUS_R) return board_->read_status();
        return in_slow(port);
    }
    void out(platform::io_port_t port, std::uint8_t value) override {
        if (static_cast<unsigned>(port) - at::port::DATA <= at::port::COMMAND_W - at::port::DATA) {
            board_->write(port, value);
            return;
        }
        out_slow(port, value);
    }
    // How a poll of the status port is answered: by the board in one step,
    // or by as many single reads. Both give the same counts, status and
    // clock; ReadByRead is there to check that.
    enum class StatusPolls : std::uint8_t { OneStep, ReadByRead };
    platform::PollResult poll_until(platform::io_port_t port, const platform::StatusCondition& stop,
                                    std::uint64_t max_reads) override {
        if (port == 0x1F7 && status_polls_ == StatusPolls::OneStep) return board_->poll_status(stop, max_reads);
        return PortBackend::poll_until(port, stop, max_reads);
    }
    void set_status_polls(StatusPolls polls) { status_polls_ = polls; }
    void in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) override;
    void in_word_bytes(platform::io_port_t port, std::uint8_t* dst, std::size_t count) override;
    void out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) override;

    const std::string& dir() const { return dir_; }
    // The machine directory, opened once, through which its files are reached.
    const MachineDirectory& directory() const { return lock_.directory(); }
    // Whether the opened file `fd` is one of the machine's own (a file of
    // its directory or of a snapshot in it, or one of those directories):
    // output must never go there, nor be made in them.
    bool holds_file(int fd) const override;
    MachineConfig& config() { return config_; }
    MediaImage& media() { return media_[0]; }
    // Drive `drive`'s media (0 or 1; drive 1 only when the machine has it).
    MediaImage& media(int drive) { return media_[static_cast<std::size_t>(drive)]; }
    const BoardState& board_state() {
        board_->sync_clock();
        return *state_;
    }
    Cmos& cmos() { return *cmos_; }
    // Writes machine.toml after a change of the defects (the lock is held).
    bool save_config(std::string& error);
    // Removes the board's volatile state: the next open powers the machine on.
    bool power_cycle(std::string& error);
    // Runs the board at `pace` (0: as fast as the host can); a machine opens
    // at the pace of its machine.toml. `stop_asked` tells a paced wait that
    // the program is to stop, so that it ends at once; `clock` is the wall
    // time it keeps to (a test's own clock).
    void set_pace(double pace, bool (*stop_asked)() = nullptr, WallClock& clock = host_wall_clock());
    double pace() const { return pacer_ ? pacer_->pace() : 0; }

private:
    Machine() = default;
    std::uint8_t in_slow(platform::io_port_t port);
    void out_slow(platform::io_port_t port, std::uint8_t value);
    void make_board() {
        board_.emplace(config_, std::span(media_.data(), static_cast<std::size_t>(drive_count(config_))), *state_,
                       journal_.get());
        board_->set_pacer(pacer_ ? &*pacer_ : nullptr);
    }

    std::string dir_;
    MachineLock lock_;
    MachineConfig config_;
    std::array<MediaImage, MAX_DRIVES> media_;  // by drive
    BoardState* state_ = nullptr;
    std::uint8_t* cmos_bytes_ = nullptr;
    std::unique_ptr<Cmos> cmos_;
    std::unique_ptr<CommandJournal> journal_;
    std::optional<Pacer> pacer_;  // absent: unpaced
    std::optional<Board> board_;  // held in place: the status read is one call deep
    StatusPolls status_polls_ = StatusPolls::OneStep;
};

}  // namespace sim
