// SPDX-License-Identifier: MIT
// The machine store: what a machine directory holds, its lock, and the one
// way its files are changed whole.
//
// Every change that replaces machine files (init --force, a snapshot
// restore) is a `MachineChange`: the new files are written complete into
// DIR/.change.new; `commit` adds a manifest naming them, flushes everything
// and renames the directory to DIR/.change: that rename is the change's one
// moment. Then each file is renamed into place, the snapshot-kept machine
// files the change lacks are removed (board.state of a machine that was
// powered off, media1.img of one drive) and so is the journal, which tells
// of a surface that is gone; the emptied directory is renamed back to the
// staging name and removed. A snapshot is saved the same way one level
// down (snapshots/.new-NAME renamed to snapshots/NAME) and deleted by the
// reverse (renamed to snapshots/.deleting-NAME, then removed).
//
// Whoever takes the lock next runs `recover_interrupted_changes` before
// anything else: a committed change left by a kill is carried through, a
// staged one is thrown away, a snapshot half saved or half deleted is
// removed, and the new files of killed programs go; so no program ever
// opens a machine in between. The staging names of earlier versions
// (.init-new, .init-ready, .restore.new, .restore) are recovered the same
// way. Everything is reached through the machine directory's descriptor,
// never through a link.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/journal.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_files.h"

namespace sim {

inline constexpr char CONFIG_FILE[] = "machine.toml";
inline constexpr char MEDIA_FILE[] = "media.img";
inline constexpr char CMOS_FILE[] = "cmos.bin";
inline constexpr char STATE_FILE[] = "board.state";
inline constexpr char MEDIA1_FILE[] = "media1.img";
inline constexpr char PARKED_FILE[] = "drive1.state";
inline constexpr char LOCK_FILE[] = "lock";
// The new lock file a program writes its name into before it takes the
// name lock: ".lock-" and the program's pid.
inline constexpr char LOCK_HOLDER_PREFIX[] = ".lock-";
inline constexpr char SNAPSHOTS_DIR[] = "snapshots";

// A file of a machine directory: its name, what it holds, and whether a
// snapshot holds it.
struct MachineFile {
    const char* name;
    const char* what;  // in messages: "cannot put the media image of drive 0 in place"
    bool in_snapshot;
};

// Every file of a machine directory, the description first. A machine
// holds the first three; a snapshot holds those it has of the first six.
inline constexpr MachineFile MACHINE_FILES[] = {
    {CONFIG_FILE, "the description of the hardware as built", true},
    {MEDIA_FILE, "the media image of drive 0", true},
    {CMOS_FILE, "the CMOS bytes", true},
    {STATE_FILE, "the board's volatile state", true},
    {MEDIA1_FILE, "the media image of drive 1", true},
    {PARKED_FILE, "the other drive's state beside a board state of version 1", true},
    {JOURNAL_FILE, "the command journal", false},
    {LOCK_FILE, "the lock, naming its holder", false},
};

// Whether `name` is one of the files a snapshot holds.
bool is_snapshot_file(const std::string& name);
// Whether `name` is in the directory, never following a link.
bool entry_exists(const MachineDirectory& dir, const char* name);

// CV4900_MACHINE, else $XDG_STATE_HOME (else ~/.local/state) /cv4900/default;
// `is_default` tells which (the default machine is created on first use).
std::string machine_dir(bool& is_default);

// Whether `name` is in the directory `path`, never following a link at
// `name`; the directory is only looked up, not opened or locked.
bool holds_entry(const std::string& path, const char* name);
// Whether `path` holds a machine, or a change that makes one which the
// next lock holder finishes; looked at without the lock, never through a
// link.
bool holds_machine(const std::string& path);

// Whether `path` may hold the snapshot `name`: false when neither it nor
// its `snapshots` folder is there; a `snapshots` that is a link is left
// for the snapshot commands to refuse.
bool may_hold_snapshot(const std::string& path, const std::string& name);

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
    // file holds the holder's name and pid from the instant it is locked.
    // Once it is held, what a killed program left is recovered
    // (recover_interrupted_changes).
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

    MachineDirectory dir_;
    int fd_ = -1;
    bool made_dir_ = false;
    bool held_elsewhere_ = false;
};

// Finishes or discards what a change cut short left in a locked machine
// directory (see above), and removes the new lock file (.lock-PID) or new
// machine file (NAME.new-PID) of a program that was killed.
bool recover_interrupted_changes(const MachineDirectory& dir, std::string& error);

// A directory built under a staging name beside the place it is meant for
// and put there by one rename; one never committed is removed with the
// object.
class StagedDirectory {
public:
    StagedDirectory() = default;
    ~StagedDirectory();
    StagedDirectory(const StagedDirectory&) = delete;
    StagedDirectory& operator=(const StagedDirectory&) = delete;

    // Makes the empty directory `staging` in `parent`.
    bool begin(const MachineDirectory& parent, const std::string& staging, std::string& error);
    const MachineDirectory& files() const { return files_; }
    // Flushes the staged directory and renames it to `name`: the moment.
    bool commit(const char* name, std::string& error);
    // Removes what was staged.
    void discard();

private:
    const MachineDirectory* parent_ = nullptr;
    std::string staging_;
    MachineDirectory files_;
};

// A change of the machine files of a locked machine directory (see above).
class MachineChange {
public:
    // Makes the empty DIR/.change.new.
    bool begin(const MachineDirectory& dir, std::string& error);
    // Where the new machine files are written.
    const MachineDirectory& files() const { return staged_.files(); }
    // Commits the machine files written into files() and puts them in
    // place. On failure `committed()` tells whether the moment had passed:
    // then the next lock holder finishes the change.
    bool commit(std::string& error);
    bool committed() const { return committed_; }
    // Removes an uncommitted change (also done when the object goes).
    void discard() { staged_.discard(); }

private:
    const MachineDirectory* dir_ = nullptr;
    StagedDirectory staged_;
    bool committed_ = false;
};

// Reads and checks the machine's description; a file larger than any
// machine needs is refused before it is read.
bool read_machine_config(const MachineDirectory& dir, MachineConfig& config, std::string& error);

// Builds a new machine in a locked directory: machine.toml, a fresh media
// image with the factory format, a new CMOS and no board state (powered
// off), as one MachineChange: a failure or a kill leaves the old machine
// (or, once committed, the new one) whole, and the message says which.
bool create_machine(const MachineDirectory& dir, const MachineConfig& config, std::string& error);

// Checks, without changing anything, that the machine in `dir` (a machine
// directory or a snapshot's) can be opened: its description, media images
// and CMOS. Returns false with the problem in `error`.
bool check_machine(const MachineDirectory& dir, std::string& error);

// Puts back what can be recreated in a locked machine directory: a missing
// or damaged cmos.bin gets the factory contents. `done` says what was done.
bool repair_machine(const MachineDirectory& dir, std::string& done, std::string& error);

// DIR/snapshots, opened through the machine directory and never through a
// link; made (the machine owner's) when missing if `missing` says so.
bool open_snapshots(const MachineDirectory& machine, MachineDirectory::IfMissing missing, MachineDirectory& snapshots,
                    std::string& error);
// The staging name of the snapshot `name` being saved.
std::string snapshot_staging_name(const std::string& name);
// Deletes the snapshot `name` of `snapshots`: renamed away first, so a
// delete cut short leaves no half snapshot.
bool delete_snapshot(const MachineDirectory& snapshots, const std::string& name, std::string& error);

}  // namespace sim
