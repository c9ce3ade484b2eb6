// SPDX-License-Identifier: MIT
// A simulated machine: its directory, lock, hardware description, media,
// CMOS and the board's volatile state, and the ports that reach them.
//
// Directory content:
//   machine.toml   the hardware as built (MachineConfig)
//   media.img      the recorded surface (MediaImage) of drive 0
//   media1.img     that of drive 1, on a machine with two drives
//   cmos.bin       the 128 CMOS bytes
//   board.state    the board's volatile state (BoardState), absent after a power cycle
//   journal.bin    the command journal (CommandJournal), absent with journal = 0
//   drive1.state   the kept state of the drive not selected last (ParkedDrive), two drives only
//   lock           held with flock by the program using the machine; holds its name and pid
//   .init-new/     a machine being built by init, removed when found (the old machine stands)
//   .init-ready/   a machine built by init and being put in place, finished when found
#pragma once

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
#include "platform/sim/media_image.h"
#include "platform/sim/pacer.h"

namespace sim {

// CV4900_MACHINE, else $XDG_STATE_HOME (else ~/.local/state) /cv4900/default;
// `is_default` tells which (the default machine is created on first use).
std::string machine_dir(bool& is_default);

// The exclusive lock on a machine directory, held for the object's life.
class MachineLock {
public:
    MachineLock() = default;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    // Creates the directory if needed. On failure (another program holds
    // it, or the directory cannot be made or is refused) returns false with
    // a message naming the holder (one that holds the lock at that moment;
    // when it cannot be told, the message says so) or the problem. The lock
    // file holds the holder's name and pid from the instant it is locked; a
    // new lock file (.lock-PID) or a new file being written (NAME.new-PID)
    // that a killed program left is removed.
    bool acquire(const std::string& dir, const char* program_name, std::string& error);
    // Releases the lock and removes the lock file, and the directory when
    // this lock made it and it is empty: what a failed init leaves.
    void release_and_remove();

    const MachineDirectory& directory() const { return dir_; }
    // After a failed acquire: whether another program holds the lock.
    bool held_elsewhere() const { return held_elsewhere_; }

private:
    bool take(const char* program_name, std::string& error);
    bool install_holder(const std::string& holder, int old_fd, std::string& error);
    void remove_files_of_killed_programs() const;

    MachineDirectory dir_;
    int fd_ = -1;
    bool made_dir_ = false;
    bool held_elsewhere_ = false;
};

// Builds a new machine in a locked directory: machine.toml, a fresh media
// image with the factory format, a new CMOS and no board state (powered off).
// The new machine is built in full beside the old one and switched to in
// one rename: a failure or a kill leaves the old machine (or, once
// switched, the new one) whole, and the message says which.
bool create_machine(const std::string& dir, const MachineConfig& config, std::string& error);

// Finishes or discards what an init killed halfway left in a locked
// directory (see .init-new and .init-ready above).
bool recover_machine(const MachineDirectory& dir, std::string& error);

// Checks, without locking or changing anything, that the machine in `dir`
// can be opened: its description, media image and CMOS. Returns false with
// the problem in `error`.
bool check_machine(const std::string& dir, std::string& error);
// The same for a directory already open (a snapshot's).
bool check_machine(const MachineDirectory& dir, std::string& error);

// Puts back what can be recreated in a locked machine directory: a missing
// or damaged cmos.bin gets the factory contents. `done` says what was done.
bool repair_machine(const std::string& dir, std::string& done, std::string& error);

class Machine : public platform::PortBackend {
public:
    ~Machine() override;

    // Locks `dir` for `program_name` and opens the machine there. With
    // `create_default`, a missing machine is created with the default
    // configuration first. On failure `in_use`, when given, tells whether
    // it was because another program holds the machine.
    static std::unique_ptr<Machine> open(const std::string& dir, const char* program_name, bool create_default,
                                         std::string& error, bool* in_use = nullptr);

    std::uint8_t in(platform::io_port_t port) override {
        if (port == at::port::STATUS_R) return board_->read_status();
        return in_slow(port);
    }
    void out(platform::io_port_t port, std::uint8_t value) override;
    // A poll of the status port is answered by the board in one step, or,
    // once polls_read_by_read is set, by as many single reads.
    platform::PollResult poll_until(platform::io_port_t port, const platform::StatusCondition& stop,
                                    std::uint64_t max_reads) override {
        if (port == 0x1F7 && !polls_read_by_read_) return board_->poll_status(stop, max_reads);
        return PortBackend::poll_until(port, stop, max_reads);
    }
    // For checking that both ways give the same counts, status and clock.
    void poll_read_by_read(bool each_read) { polls_read_by_read_ = each_read; }
    void in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) override;
    void out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) override;

    const std::string& dir() const { return dir_; }
    // The machine directory, opened once, through which its files are reached.
    const MachineDirectory& directory() const { return lock_.directory(); }
    // Whether the opened file `fd` is one of the machine's own (a file of
    // its directory or of a snapshot in it, or one of those directories):
    // output must never go there, nor be made in them.
    bool holds_file(int fd) const override;
    MachineConfig& config() { return config_; }
    MediaImage& media() { return media_; }
    // Drive `drive`'s media (0 or 1; drive 1 only when the machine has it).
    MediaImage& media(int drive) { return drive == 1 ? media1_ : media_; }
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
    void make_board() {
        board_.emplace(config_, media_, *state_, journal_.get(), config_.drive1 ? &media1_ : nullptr, parked_);
        board_->set_pacer(pacer_ ? &*pacer_ : nullptr);
    }

    std::string dir_;
    MachineLock lock_;
    MachineConfig config_;
    MediaImage media_;
    MediaImage media1_;
    BoardState* state_ = nullptr;
    ParkedDrive* parked_ = nullptr;
    std::uint8_t* cmos_bytes_ = nullptr;
    std::unique_ptr<Cmos> cmos_;
    std::unique_ptr<CommandJournal> journal_;
    std::optional<Pacer> pacer_;  // absent: unpaced
    std::optional<Board> board_;  // held in place: the status read is one call deep
    bool polls_read_by_read_ = false;
};

}  // namespace sim
