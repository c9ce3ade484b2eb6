// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/snapshot_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/machine_store.h"
#include "tools/cv4900-sim/file_copy.h"

namespace cv4900_sim {

namespace {

// Registers the snapshot subcommands with CLI11 and carries them out on a machine directory.
// Parsing only fills SnapshotOptions: the callbacks check the name and record the action, and
// run_snapshot later picks the directory and calls the matching function. Save, restore and delete
// take the machine lock before they open the snapshots directory and keep it until they return;
// list reads without a lock. Copies go into a staged directory or a machine change first and take
// effect at its commit, so a failure while copying leaves the target as it was.
const char* const PROGRAM = "cv4900-sim";
inline constexpr std::size_t MAX_NAME_LENGTH = 64;

bool allowed_in_name(char c) {
    // The ranges are spelled out, so the answer does not depend on the locale. '/' is not among
    // them, which keeps a name from reaching into another directory.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A name as the user gave it, with bytes that are not printable ASCII shown
// as \xNN.
std::string shown(const std::string& name) {
    std::string text = "'";
    for (const char c : name) {
        // Where char is signed, a byte such as 0xE9 is negative and would print as \xFFFFFFE9; the
        // unsigned copy gives \xE9, which with its terminator fits the 8-byte buffer.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "'";
}

// What is wrong with a snapshot name, or nothing. A name is letters,
// digits, '.', '_' and '-', not starting with '.' or '-': one entry inside
// the snapshots directory, never an option or a hidden work entry.
std::string name_problem(const std::string& name) {
    // The order matters: name[0] below needs a name that is not empty, and the length test comes
    // before the tests that quote the whole name, so an overlong one is shown by its first 16
    // bytes only.
    if (name.empty()) return "a snapshot name cannot be empty";
    if (name.size() > MAX_NAME_LENGTH)
        return "the snapshot name " + shown(name.substr(0, 16)) + "... is " + std::to_string(name.size()) +
               " characters long; a name is at most " + std::to_string(MAX_NAME_LENGTH);
    // This also refuses "." and "..", whose characters are all allowed ones.
    if (name[0] == '.' || name[0] == '-')
        return "the snapshot name " + shown(name) + " starts with '" + name[0] +
               "'; a name starts with a letter, a digit or '_'";
    // Reports the first byte that is not allowed. A UTF-8 letter of several bytes is therefore
    // named by its first byte, \xC3 for an e with an acute accent.
    for (const char c : name)
        if (!allowed_in_name(c))
            return "the snapshot name " + shown(name) + " holds " + shown(std::string(1, c)) +
                   "; a name holds only letters, digits, '.', '_' and '-'";
    return {};
}

bool valid_name(const std::string& name) { return name_problem(name).empty(); }

std::string iso_time(std::time_t t) {
    std::tm tm{};
    // UTC, to match the literal Z in the format: 0 gives 1970-01-01T00:00:00Z. The _r form fills
    // the caller's tm instead of a shared static one.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// What list and save report of one snapshot. An entry that cannot be read keeps the defaults, an
// empty time and size 0.
struct SnapshotInfo {
    std::string name;
    std::string time;
    unsigned long long size_on_disk = 0;  // bytes the filesystem allocated
};

// The snapshot `name` of the open snapshots directory, never through a link.
SnapshotInfo info_of(const sim::MachineDirectory& snapshots, const std::string& name) {
    SnapshotInfo info;
    info.name = name;
    struct stat st {};
    // The time is the modification time of the snapshot's directory; nothing in the snapshot
    // records it separately, so adding or removing an entry there would change it.
    if (snapshots.stat_entry(name.c_str(), st)) info.time = iso_time(st.st_mtime);
    sim::MachineDirectory snapshot;
    std::string ignored;
    // A snapshot that cannot be opened is still returned, with its name and size 0; the reason is
    // dropped because the caller only displays the result.
    if (!snapshot.open_inner(snapshots, name.c_str(), ignored)) return info;
    for (const sim::MachineFile& file : sim::MACHINE_FILES) {
        // st_blocks counts units of 512 bytes, so 8 blocks are 4096 bytes. A sparse file counts
        // with what is allocated, not with its length.
        if (file.in_snapshot && snapshot.stat_entry(file.name, st) && S_ISREG(st.st_mode))
            info.size_on_disk += static_cast<unsigned long long>(st.st_blocks) * 512ULL;
    }
    return info;
}

nlohmann::json info_json(const SnapshotInfo& info) {
    return {{"name", info.name}, {"time", info.time}, {"size_on_disk", info.size_on_disk}};
}

// The snapshot `name` in the machine locked by `lock`, never through a link.
bool open_snapshot(const sim::MachineDirectory& machine, const std::string& name, sim::MachineDirectory& snapshots,
                   sim::MachineDirectory& snapshot, std::string& error) {
    // IfMissing::Fail keeps a mere lookup from creating the snapshots directory. The snapshot is
    // opened relative to that open directory, not by a path built again from text.
    if (sim::open_snapshots(machine, sim::MachineDirectory::IfMissing::Fail, snapshots, error) &&
        snapshot.open_inner(snapshots, name.c_str(), error))
        return true;
    // errno is looked at right after the failed open, before another call can change it. ENOENT
    // covers both a missing snapshots directory and a missing name; other failures keep the
    // message they came with.
    if (errno == ENOENT) error = "there is no snapshot " + name + " in " + machine.file(sim::SNAPSHOTS_DIR);
    return false;
}

// Copies the snapshot files present in `from` into `to`.
bool copy_machine_files(const sim::MachineDirectory& from, const sim::MachineDirectory& to, std::string& error) {
    for (const sim::MachineFile& file : sim::MACHINE_FILES) {
        struct stat st {};
        // A file that is absent in the source is skipped, not an error. A failed copy leaves the
        // files before it in the target, which is why callers pass a staged target and not the
        // live one.
        if (file.in_snapshot && from.stat_entry(file.name, st) && !copy_file(from, to, file.name, error)) return false;
    }
    return true;
}

// Saves under the lock, so that other programs that take it cannot change the machine between the
// check and the end of the copy.
int save(const std::string& dir, const std::string& name, bool json) {
    if (!sim::holds_machine(dir)) return fail("there is no machine in " + dir);
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    const sim::MachineDirectory& machine = lock.directory();
    // Checked before anything is created, so a machine that cannot be opened does not become a
    // snapshot that restore would refuse.
    if (!sim::check_machine(machine, error))
        return fail("the machine in " + dir + " cannot be opened (" + error + "); nothing saved");
    sim::MachineDirectory snapshots;
    if (!sim::open_snapshots(machine, sim::MachineDirectory::IfMissing::Make, snapshots, error))
        return fail(error + "; nothing saved");
    struct stat st {};
    // Any entry of that name blocks the save, not only a directory; an existing snapshot is not
    // overwritten.
    if (snapshots.stat_entry(name.c_str(), st)) return fail("snapshot " + name + " already exists (delete it first)");
    // The files are gathered under a staging name, and the snapshot gets its real name only at
    // commit, after every copy has succeeded.
    sim::StagedDirectory staged;
    if (!staged.begin(snapshots, sim::snapshot_staging_name(name), error) ||
        !copy_machine_files(machine, staged.files(), error))
        return fail(error + "; nothing saved");
    // This message does not say "nothing saved": when the sync is what failed, the commit has
    // already put the snapshot in place.
    if (!staged.commit(name.c_str(), error) || !snapshots.sync(error)) return fail(error);
    const SnapshotInfo info = info_of(snapshots, name);
    if (json)
        std::printf("%s\n", info_json(info).dump(2).c_str());
    else
        std::printf("snapshot %s saved (%llu bytes on disk)\n", name.c_str(), info.size_on_disk);
    return 0;
}

std::string no_snapshot(const std::string& dir, const std::string& name) {
    return "there is no snapshot " + name + " in " + dir + "/" + sim::SNAPSHOTS_DIR;
}

// Checks the snapshot completely before it begins a change to the machine, then stages the copies
// and commits them together.
int restore(const std::string& dir, const std::string& name, bool json) {
    // An early answer without the lock. open_snapshot looks the name up again under the lock,
    // since the snapshot may be deleted in between.
    if (!sim::may_hold_snapshot(dir, name)) return fail(no_snapshot(dir, name));
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    const sim::MachineDirectory& machine = lock.directory();
    sim::MachineDirectory snapshots;
    sim::MachineDirectory source;
    if (!open_snapshot(machine, name, snapshots, source, error)) return fail(error + "; nothing restored");
    if (!sim::check_machine(source, error))
        return fail("snapshot " + name + " is damaged (" + error + "); nothing restored");
    sim::MachineChange change;
    if (!change.begin(machine, error) || !copy_machine_files(source, change.files(), error))
        return fail(error + "; nothing restored");
    if (!change.commit(error)) {
        // A failed commit has two outcomes, and committed() tells them apart: before that point
        // the machine is unchanged, after it the restore stands and only moving the files into
        // place remains.
        if (!change.committed()) return fail(error + "; nothing restored");
        return fail("snapshot " + name + " is restored but not yet in place (" + error +
                    "); the next program to open " + dir + " puts it in place");
    }
    if (json)
        std::printf("%s\n", nlohmann::json({{"restored", name}, {"machine", dir}}).dump(2).c_str());
    else
        std::printf("machine %s restored from snapshot %s\n", dir.c_str(), name.c_str());
    return 0;
}

int remove_snapshot(const std::string& dir, const std::string& name, bool json) {
    if (!sim::may_hold_snapshot(dir, name)) return fail(no_snapshot(dir, name));
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    sim::MachineDirectory snapshots;
    {
        // Opened only to prove that the snapshot exists and can be opened as a directory; the
        // block ends its life before the delete, while snapshots stays open for it.
        sim::MachineDirectory doomed;
        if (!open_snapshot(lock.directory(), name, snapshots, doomed, error)) return fail(error + "; nothing deleted");
    }
    if (!sim::delete_snapshot(snapshots, name, error)) return fail("cannot delete snapshot " + name + ": " + error);
    if (json)
        std::printf("%s\n", nlohmann::json({{"deleted", name}}).dump(2).c_str());
    else
        std::printf("snapshot %s deleted\n", name.c_str());
    return 0;
}

int list(const std::string& dir, bool json) {
    // A snapshots directory alone is enough, so the snapshots can still be listed when the
    // machine's own files are gone.
    if (!sim::holds_machine(dir) && !sim::holds_entry(dir, sim::SNAPSHOTS_DIR))
        return fail("there is no machine in " + dir);
    sim::MachineDirectory machine;
    std::string error;
    if (!machine.open(dir, sim::MachineDirectory::IfMissing::Fail, error)) return fail(error);
    std::vector<SnapshotInfo> infos;
    struct stat st {};
    sim::MachineDirectory snapshots;
    // No snapshots directory is a normal state: snapshots then stays unopened, its fd() is
    // negative and the loop below runs over an empty list.
    if (machine.stat_entry(sim::SNAPSHOTS_DIR, st) &&
        !sim::open_snapshots(machine, sim::MachineDirectory::IfMissing::Fail, snapshots, error))
        return fail(error);
    for (const std::string& name : snapshots.fd() >= 0 ? snapshots.entries() : std::vector<std::string>{}) {
        // Skips names that save would refuse, such as hidden work entries, and entries that
        // vanished after the directory was read, which can happen as no lock is held.
        if (!valid_name(name) || !snapshots.stat_entry(name.c_str(), st)) continue;
        // The warning goes to stderr, so that stdout holds nothing but the JSON when that was
        // asked for.
        if (S_ISLNK(st.st_mode))
            std::fprintf(stderr, "cv4900-sim: %s is a symbolic link; not listed (a machine's files must be its own)\n",
                         snapshots.file(name.c_str()).c_str());
        if (S_ISDIR(st.st_mode)) infos.push_back(info_of(snapshots, name));
    }
    // Sorts by byte value, so "B" comes before "a".
    std::sort(infos.begin(), infos.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.name < b.name; });
    if (json) {
        // Made an array explicitly: a default json value would print as null, not [], when there
        // are no snapshots.
        nlohmann::json items = nlohmann::json::array();
        for (const SnapshotInfo& info : infos) items.push_back(info_json(info));
        std::printf("%s\n", nlohmann::json({{"snapshots", items}}).dump(2).c_str());
        return 0;
    }
    if (infos.empty()) std::printf("no snapshots\n");
    for (const SnapshotInfo& info : infos)
        std::printf("%-20s %s %12llu bytes on disk\n", info.name.c_str(), info.time.c_str(), info.size_on_disk);
    return 0;
}

}  // namespace

CLI::App* add_snapshot_commands(CLI::App& app, SnapshotOptions& options) {
    CLI::App* snapshot = app.add_subcommand("snapshot", "named copies of the machine, to go back to");
    snapshot->require_subcommand(1);
    const std::pair<const char*, const char*> actions[] = {
        {"save", "copy the machine as it is now"},
        {"restore", "put the machine back as the snapshot holds it"},
        {"delete", "remove a snapshot"},
    };
    for (const auto& [action, description] : actions) {
        CLI::App* command = snapshot->add_subcommand(action, description);
        command->add_option("name", options.name, "the snapshot's name");
        // A name starting with '-' would be taken for an option; what the
        // command does not know is taken as the name, so the message says
        // what is wrong with it.
        command->allow_extras();
        // The callback runs during parsing, after this function has returned. It therefore keeps
        // its own copies of the action and the command pointer, while options is held by reference
        // and must outlive the parse.
        command->callback([&options, command, action = std::string(action)] {
            std::vector<std::string> extras = command->remaining();
            bool given = command->count("name") > 0;
            // With "save -x" the unknown -x is left over and becomes the name, which name_problem
            // then refuses for its '-'. With "save a b" the name is a, and b stays in extras and
            // is reported.
            if (!given && !extras.empty()) {
                options.name = extras.front();
                extras.erase(extras.begin());
                given = true;
            }
            if (!extras.empty()) throw CLI::ExtrasError(extras);
            if (!given) throw CLI::RequiredError("name");
            if (const std::string problem = name_problem(options.name); !problem.empty())
                throw CLI::ValidationError(problem);
            options.action = action;
        });
    }
    snapshot->add_subcommand("list", "the snapshots: name, time and size on disk")->callback([&options] {
        options.action = "list";
    });
    return snapshot;
}

// Expects the name to have passed the callback's check, as it is not checked again here. An action
// other than the three named ones lists the snapshots.
int run_snapshot(const Options& o, const SnapshotOptions& snapshot) {
    bool is_default = false;
    const std::string dir = o.machine.empty() ? sim::machine_dir(is_default) : o.machine;
    if (snapshot.action == "save") return save(dir, snapshot.name, o.json);
    if (snapshot.action == "restore") return restore(dir, snapshot.name, o.json);
    if (snapshot.action == "delete") return remove_snapshot(dir, snapshot.name, o.json);
    return list(dir, o.json);
}

}  // namespace cv4900_sim
