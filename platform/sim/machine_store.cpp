// SPDX-License-Identifier: MIT
#include "platform/sim/machine_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string_view>

#include "platform/sim/cmos.h"
#include "platform/sim/media_image.h"
#include "platform/sim/track_layout.h"

namespace sim {

namespace {

// A change of the machine files, staged and committed.
constexpr const char* CHANGE_STAGED = ".change.new";
constexpr const char* CHANGE_COMMITTED = ".change";
const char* const MANIFEST = "manifest";
// A manifest names at most the six snapshot files.
constexpr std::size_t MAX_MANIFEST_BYTES = 4096;
const char* const SNAPSHOT_STAGING_PREFIX = ".new-";
const char* const SNAPSHOT_DELETING_PREFIX = ".deleting-";

// How a committed change names the files it holds.
enum class Listed {
    InManifest,  // a manifest file beside them
    InitBuilt,   // none: what an init of earlier versions built (below)
};

// A committed change and the staging name it goes back to once its files
// are in place. The last two are the names a restore and an init of
// earlier versions left.
struct CommittedName {
    const char* committed;
    const char* staged;
    Listed listed;
};
constexpr CommittedName COMMITTED_NAMES[] = {
    {CHANGE_COMMITTED, CHANGE_STAGED, Listed::InManifest},
    {".restore", ".restore.new", Listed::InManifest},
    {".init-ready", ".init-new", Listed::InitBuilt},
};

bool read_manifest(const MachineDirectory& committed, std::vector<std::string>& names, std::string& error) {
    std::string text;
    if (!committed.read_file(MANIFEST, text, error, MAX_MANIFEST_BYTES)) return false;
    std::istringstream in(text);
    for (std::string name; std::getline(in, name);) {
        if (!is_snapshot_file(name)) {
            error = committed.file(MANIFEST) + " names '" + name + "'";
            return false;
        }
        names.push_back(name);
    }
    return true;
}

// What an init of earlier versions built: the description, the image and
// the CMOS, and drive 1's image unless the description, moved last, is
// still there to say the machine has one drive.
std::vector<std::string> init_built(const MachineDirectory& committed) {
    std::vector<std::string> names = {CONFIG_FILE, MEDIA_FILE, CMOS_FILE};
    MachineConfig built;
    std::string ignored;
    if (!entry_exists(committed, CONFIG_FILE) || !read_machine_config(committed, built, ignored) ||
        drive_count(built) > 1)
        names.emplace_back(MEDIA1_FILE);
    return names;
}

// Moves the files of the committed change `c` into place, removes the
// snapshot files it lacks and the journal, and removes the emptied
// directory; run again after a kill it goes on where it stopped.
bool finish_change(const MachineDirectory& dir, const CommittedName& c, std::string& error) {
    MachineDirectory committed;
    if (!committed.open_inner(dir, c.committed, error)) return false;
    std::vector<std::string> names;
    if (c.listed == Listed::InitBuilt)
        names = init_built(committed);
    else if (!read_manifest(committed, names, error))
        return false;
    auto place = [&](const MachineFile& file) {
        if (std::find(names.begin(), names.end(), file.name) == names.end()) return dir.remove_file(file.name, error);
        // A file already moved (by a run a kill cut short) is not there.
        if (committed.rename_entry(file.name, dir, file.name, error) || errno == ENOENT) return true;
        error = "cannot put " + std::string(file.what) + " in place: " + error;
        return false;
    };
    // The description moves last: until it has, the one an init of earlier
    // versions built tells what else it built.
    static_assert(std::string_view(MACHINE_FILES[0].name) == CONFIG_FILE);
    const MachineFile& description = MACHINE_FILES[0];
    for (const MachineFile& file : MACHINE_FILES)
        if (file.in_snapshot && &file != &description && !place(file)) return false;
    if (!place(description)) return false;
    // The journal is no part of a snapshot: it tells what the board did to
    // the surface just replaced, so the machine begins an empty one.
    if (!dir.remove_file(JOURNAL_FILE, error)) return false;
    // Every file is in place; under the staging name the rest (the manifest)
    // is thrown away, also by the next lock holder if a kill comes first.
    if (!dir.rename_entry(c.committed, dir, c.staged, error) || !dir.sync(error)) return false;
    return dir.remove_tree(c.staged, error);
}

// A program killed while it was taking the lock leaves its new lock file
// (.lock-PID), and one killed while it replaced a file the new one
// (NAME.new-PID, MachineDirectory::replace_file); once that process is
// gone, the file is nobody's.
void remove_files_of_killed_programs(const MachineDirectory& dir) {
    std::vector<std::string> prefixes = {LOCK_HOLDER_PREFIX};
    for (const MachineFile& file : MACHINE_FILES)
        if (file.in_snapshot) prefixes.push_back(std::string(file.name) + ".new-");
    for (const std::string& name : dir.entries()) {
        const auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                         [&](const std::string& p) { return name.compare(0, p.size(), p) == 0; });
        if (prefix == prefixes.end() || name.size() == prefix->size() ||
            name.find_first_not_of("0123456789", prefix->size()) != std::string::npos)
            continue;
        const long pid = std::strtol(name.c_str() + prefix->size(), nullptr, 10);
        if (pid <= 0 || pid > INT32_MAX || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) (void)unlinkat(dir.fd(), name.c_str(), 0);
    }
}

// Entries of snapshots/ whose names start with a dot are the work of a
// save or delete that was cut short. A `snapshots` that is a link or no
// directory is left for the snapshot commands to refuse.
bool remove_unfinished_snapshots(const MachineDirectory& dir, std::string& error) {
    struct stat st {};
    if (!dir.stat_entry(SNAPSHOTS_DIR, st) || !S_ISDIR(st.st_mode)) return true;
    MachineDirectory snapshots;
    std::string ignored;
    if (!snapshots.open_inner(dir, SNAPSHOTS_DIR, ignored)) return true;
    for (const std::string& name : snapshots.entries()) {
        if (name[0] == '.' && !snapshots.remove_tree(name.c_str(), error)) {
            error = "cannot remove an unfinished snapshot: " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_snapshot_file(const std::string& name) {
    return std::any_of(std::begin(MACHINE_FILES), std::end(MACHINE_FILES),
                       [&](const MachineFile& f) { return f.in_snapshot && name == f.name; });
}

bool entry_exists(const MachineDirectory& dir, const char* name) {
    struct stat st {};
    return dir.stat_entry(name, st);
}

bool holds_entry(const std::string& path, const char* name) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool there = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(fd);
    return there;
}

bool holds_machine(const std::string& path) {
    if (holds_entry(path, CONFIG_FILE)) return true;
    return std::any_of(std::begin(COMMITTED_NAMES), std::end(COMMITTED_NAMES),
                       [&](const CommittedName& c) { return holds_entry(path, c.committed); });
}

bool may_hold_snapshot(const std::string& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool there = fstatat(fd, SNAPSHOTS_DIR, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISDIR(st.st_mode)) {
        const int snapshots = openat(fd, SNAPSHOTS_DIR, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        there = snapshots >= 0 && fstatat(snapshots, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (snapshots >= 0) close(snapshots);
    }
    close(fd);
    return there;
}

bool recover_interrupted_changes(const MachineDirectory& dir, std::string& error) {
    remove_files_of_killed_programs(dir);
    for (const CommittedName& c : COMMITTED_NAMES) {
        if (entry_exists(dir, c.staged) && !dir.remove_tree(c.staged, error)) {
            error = "cannot remove an unfinished change of the machine: " + error;
            return false;
        }
        struct stat st {};
        if (!dir.stat_entry(c.committed, st)) continue;
        // Anything but a directory there (a link planted) is no change: it
        // goes, and what a link points to is not touched.
        if (!S_ISDIR(st.st_mode) ? !dir.remove_file(c.committed, error) : !finish_change(dir, c, error)) {
            error = "the change of the machine in " + dir.file(c.committed) + " cannot be finished: " + error;
            return false;
        }
    }
    return remove_unfinished_snapshots(dir, error);
}

StagedDirectory::~StagedDirectory() { discard(); }

bool StagedDirectory::begin(const MachineDirectory& parent, const std::string& staging, std::string& error) {
    parent_ = &parent;
    staging_ = staging;
    // With the lock held a directory of this name is a leftover of ours.
    if (!parent.remove_tree(staging.c_str(), error) || !parent.make_directory(staging.c_str(), error)) {
        parent_ = nullptr;
        return false;
    }
    return files_.open_inner(parent, staging.c_str(), error);
}

bool StagedDirectory::commit(const char* name, std::string& error) {
    if (!files_.sync(error)) return false;
    if (!parent_->rename_entry(staging_.c_str(), *parent_, name, error)) return false;
    parent_ = nullptr;
    return true;
}

void StagedDirectory::discard() {
    if (parent_ == nullptr) return;
    std::string ignored;
    (void)parent_->remove_tree(staging_.c_str(), ignored);
    parent_ = nullptr;
}

bool MachineChange::begin(const MachineDirectory& dir, std::string& error) {
    dir_ = &dir;
    committed_ = false;
    return staged_.begin(dir, CHANGE_STAGED, error);
}

bool MachineChange::commit(std::string& error) {
    std::string manifest;
    for (const MachineFile& file : MACHINE_FILES)
        if (file.in_snapshot && entry_exists(files(), file.name)) manifest += std::string(file.name) + "\n";
    if (!files().replace_file(MANIFEST, manifest, error) || !staged_.commit(CHANGE_COMMITTED, error)) return false;
    committed_ = true;
    return dir_->sync(error) && finish_change(*dir_, COMMITTED_NAMES[0], error);
}

bool open_snapshots(const MachineDirectory& machine, MachineDirectory::IfMissing missing, MachineDirectory& snapshots,
                    std::string& error) {
    if (missing == MachineDirectory::IfMissing::Make && !machine.make_directory(SNAPSHOTS_DIR, error) &&
        errno != EEXIST)
        return false;
    return snapshots.open_inner(machine, SNAPSHOTS_DIR, error);
}

std::string snapshot_staging_name(const std::string& name) { return SNAPSHOT_STAGING_PREFIX + name; }

bool delete_snapshot(const MachineDirectory& snapshots, const std::string& name, std::string& error) {
    const std::string doomed = SNAPSHOT_DELETING_PREFIX + name;
    return snapshots.remove_tree(doomed.c_str(), error) &&
           snapshots.rename_entry(name.c_str(), snapshots, doomed.c_str(), error) &&
           snapshots.remove_tree(doomed.c_str(), error) && snapshots.sync(error);
}

bool read_machine_config(const MachineDirectory& dir, MachineConfig& config, std::string& error) {
    std::string text;
    return dir.read_file(CONFIG_FILE, text, error, MAX_CONFIG_BYTES) &&
           parse_machine_config(text, dir.file(CONFIG_FILE), config, error);
}

namespace {

int sector_bytes_of(const DriveConfig& config) {
    const int sectors = config.factory_sectors > 0 ? config.factory_sectors : MAX_SLOTS;
    return config.bytes_per_track / sectors;
}

const char* media_file(int drive) { return drive == 0 ? MEDIA_FILE : MEDIA1_FILE; }

// Writes the files of the new machine into `staging`.
bool build_machine(const MachineDirectory& staging, const MachineConfig& config, std::string& error) {
    for (int drive = 0; drive < drive_count(config); ++drive) {
        const char* name = media_file(drive);
        const DriveConfig& built = config.drives[static_cast<std::size_t>(drive)];
        const int fd = staging.open_file(name, O_RDWR | O_CREAT | O_EXCL, error);
        if (fd < 0) return false;
        const bool media = MediaImage::create(fd, staging.file(name), built.cylinders, built.heads,
                                              built.factory_sectors, sector_bytes_of(built), error);
        const int media_errno = errno;
        close(fd);
        if (!media) {
            error = "cannot write the media image: " + write_failure(media_errno);
            return false;
        }
    }
    std::uint8_t cmos[CMOS_BYTES];
    initial_cmos(cmos);
    return staging.replace_file(CMOS_FILE, std::string(reinterpret_cast<char*>(cmos), CMOS_BYTES), error) &&
           staging.replace_file(CONFIG_FILE, machine_config_text(config), error);
}

}  // namespace

bool create_machine(const MachineDirectory& dir, const MachineConfig& config, std::string& error) {
    std::string problem = validate_machine_config(config);
    if (problem.empty() && config.drives[0].factory_sectors > 0 &&
        layout::slots_that_fit(config.drives[0].bytes_per_track, sector_bytes_of(config.drives[0])) <
            config.drives[0].factory_sectors)
        problem = "the factory format does not fit the track";
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    const std::string& path = dir.path();
    const bool had_machine = entry_exists(dir, CONFIG_FILE) || entry_exists(dir, MEDIA_FILE);
    const std::string old_state = had_machine ? "the machine " + path + " is unchanged" : "nothing was made in " + path;
    FileSizeSignalIgnored file_size_signal;
    MachineChange change;
    if (!change.begin(dir, error) || !build_machine(change.files(), config, error)) {
        error = "cannot build the new machine: " + error + "; " + old_state;
        return false;
    }
    if (change.commit(error)) return true;
    if (!change.committed()) {
        error = "cannot put the new machine in place: " + error + "; " + old_state;
        return false;
    }
    error = "the new machine is built but not yet in place (" + error + "); the next program to open " + path +
            " puts it in place";
    return false;
}

namespace {

// The description and the media images, which nothing can recreate.
bool check_description_and_media(const MachineDirectory& dir, std::string& error) {
    MachineConfig config;
    if (!read_machine_config(dir, config, error)) return false;
    for (int drive = 0; drive < drive_count(config); ++drive) {
        const char* name = media_file(drive);
        const DriveConfig& built = config.drives[static_cast<std::size_t>(drive)];
        MediaImage media;
        const int fd = dir.open_file(name, O_RDWR, error);
        if (fd < 0) return false;
        const bool sound = media.open(fd, dir.file(name), built.cylinders, built.heads, error);
        close(fd);
        if (!sound) return false;
    }
    return true;
}

enum class CmosCheck { Sound, Recreatable, Refused };

// A missing or wrongly sized cmos.bin can be written anew; a link or
// anything but a plain file is refused, never replaced.
CmosCheck check_cmos(const MachineDirectory& dir, std::string& error) {
    const int fd = dir.open_file(CMOS_FILE, O_RDONLY, error);
    if (fd < 0) {
        if (errno != ENOENT) return CmosCheck::Refused;
        error = dir.file(CMOS_FILE) + " is missing";
        return CmosCheck::Recreatable;
    }
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0 && st.st_size == CMOS_BYTES;
    close(fd);
    if (sized) return CmosCheck::Sound;
    error = dir.file(CMOS_FILE) + " is damaged (" + std::to_string(st.st_size) + " bytes instead of " +
            std::to_string(CMOS_BYTES) + ")";
    return CmosCheck::Recreatable;
}

}  // namespace

bool check_machine(const MachineDirectory& dir, std::string& error) {
    return check_description_and_media(dir, error) && check_cmos(dir, error) == CmosCheck::Sound;
}

bool repair_machine(const MachineDirectory& dir, std::string& done, std::string& error) {
    const std::string& path = dir.path();
    std::string problem;
    const CmosCheck found = check_description_and_media(dir, problem) ? check_cmos(dir, problem) : CmosCheck::Refused;
    if (found == CmosCheck::Sound) {
        done = "nothing to repair in " + path;
        return true;
    }
    if (found == CmosCheck::Refused) {
        error = "cannot repair " + path + ": " + problem +
                " (only cmos.bin can be recreated; init --force builds a new machine)";
        return false;
    }
    std::uint8_t cmos[CMOS_BYTES];
    initial_cmos(cmos);
    FileSizeSignalIgnored file_size_signal;
    if (!dir.replace_file(CMOS_FILE, std::string(reinterpret_cast<char*>(cmos), CMOS_BYTES), error)) return false;
    done = problem + ": written anew with the factory settings";
    return true;
}

}  // namespace sim
