// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/snapshot_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "platform/sim/machine_restore.h"
#include "tools/cv4900-sim/file_copy.h"

namespace cv4900_sim {

namespace {

namespace fs = std::filesystem;

const char* const PROGRAM = "cv4900-sim";
const char* const SNAPSHOTS = "snapshots";
inline constexpr std::size_t MAX_NAME_LENGTH = 64;

bool allowed_in_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A name as the user gave it, with bytes that are not printable ASCII shown
// as \xNN.
std::string shown(const std::string& name) {
    std::string text = "'";
    for (const char c : name) {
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
    if (name.empty()) return "a snapshot name cannot be empty";
    if (name.size() > MAX_NAME_LENGTH)
        return "the snapshot name " + shown(name.substr(0, 16)) + "... is " + std::to_string(name.size()) +
               " characters long; a name is at most " + std::to_string(MAX_NAME_LENGTH);
    if (name[0] == '.' || name[0] == '-')
        return "the snapshot name " + shown(name) + " starts with '" + name[0] +
               "'; a name starts with a letter, a digit or '_'";
    for (const char c : name)
        if (!allowed_in_name(c))
            return "the snapshot name " + shown(name) + " holds " + shown(std::string(1, c)) +
                   "; a name holds only letters, digits, '.', '_' and '-'";
    return {};
}

bool valid_name(const std::string& name) { return name_problem(name).empty(); }

bool exists_at_all(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string iso_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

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
    if (snapshots.stat_entry(name.c_str(), st)) info.time = iso_time(st.st_mtime);
    sim::MachineDirectory snapshot;
    std::string ignored;
    if (!snapshot.open_inner(snapshots, name.c_str(), ignored)) return info;
    for (const char* file : sim::MACHINE_FILES) {
        if (snapshot.stat_entry(file, st) && S_ISREG(st.st_mode))
            info.size_on_disk += static_cast<unsigned long long>(st.st_blocks) * 512ULL;
    }
    return info;
}

nlohmann::json info_json(const SnapshotInfo& info) {
    return {{"name", info.name}, {"time", info.time}, {"size_on_disk", info.size_on_disk}};
}

// DIR/snapshots, opened through the machine directory and never through a
// link; with `create` it is made (the machine owner's) when missing.
bool open_snapshots(const sim::MachineDirectory& machine, bool create, sim::MachineDirectory& snapshots,
                    std::string& error) {
    if (create && !machine.make_directory(SNAPSHOTS, error) && errno != EEXIST) return false;
    return snapshots.open_inner(machine, SNAPSHOTS, error);
}

// The snapshot `name` in the machine locked by `lock`, never through a link.
bool open_snapshot(const sim::MachineDirectory& machine, const std::string& name, sim::MachineDirectory& snapshots,
                   sim::MachineDirectory& snapshot, std::string& error) {
    if (open_snapshots(machine, false, snapshots, error) && snapshot.open_inner(snapshots, name.c_str(), error))
        return true;
    if (errno == ENOENT) error = "there is no snapshot " + name + " in " + machine.file(SNAPSHOTS);
    return false;
}

// Entries whose names start with a dot are the work of a save or delete
// that was cut short; with the lock held nobody else is making them.
bool remove_leftovers(const sim::MachineDirectory& snapshots, std::string& error) {
    for (const std::string& name : snapshots.entries())
        if (name[0] == '.' && !snapshots.remove_tree(name.c_str(), error)) return false;
    return true;
}

// Copies the machine files present in `from` into the new directory `name`
// of `parent`; `names` gets the files copied. What a failure leaves is
// removed.
bool copy_machine_files(const sim::MachineDirectory& from, const sim::MachineDirectory& parent, const char* name,
                        std::vector<std::string>& names, std::string& error) {
    if (!parent.make_directory(name, error)) return false;
    sim::MachineDirectory to;
    bool copied = to.open_inner(parent, name, error);
    for (const char* file : sim::MACHINE_FILES) {
        struct stat st {};
        if (!copied || !from.stat_entry(file, st)) continue;
        copied = copy_file(from, to, file, error);
        names.push_back(file);
    }
    if (copied && to.sync(error)) return true;
    std::string ignored;
    (void)parent.remove_tree(name, ignored);
    return false;
}

int save(const std::string& dir, const std::string& name, bool json) {
    if (!exists_at_all(dir + "/machine.toml")) return fail("there is no machine in " + dir);
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    const sim::MachineDirectory& machine = lock.directory();
    if (!sim::check_machine(machine, error))
        return fail("the machine in " + dir + " cannot be opened (" + error + "); nothing saved");
    sim::MachineDirectory snapshots;
    if (!open_snapshots(machine, true, snapshots, error) || !remove_leftovers(snapshots, error))
        return fail(error + "; nothing saved");
    struct stat st {};
    if (snapshots.stat_entry(name.c_str(), st)) return fail("snapshot " + name + " already exists (delete it first)");
    const std::string staging = ".new-" + name;
    std::vector<std::string> names;
    if (!copy_machine_files(machine, snapshots, staging.c_str(), names, error)) return fail(error + "; nothing saved");
    if (!snapshots.rename_entry(staging.c_str(), snapshots, name.c_str(), error) || !snapshots.sync(error))
        return fail(error);
    const SnapshotInfo info = info_of(snapshots, name);
    if (json)
        std::printf("%s\n", info_json(info).dump(2).c_str());
    else
        std::printf("snapshot %s saved (%llu bytes on disk)\n", name.c_str(), info.size_on_disk);
    return 0;
}

int restore(const std::string& dir, const std::string& name, bool json) {
    if (!exists_at_all(dir + "/snapshots/" + name))
        return fail("there is no snapshot " + name + " in " + dir + "/snapshots");
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    const sim::MachineDirectory& machine = lock.directory();
    sim::MachineDirectory snapshots;
    sim::MachineDirectory source;
    if (!open_snapshot(machine, name, snapshots, source, error)) return fail(error + "; nothing restored");
    if (!sim::check_machine(source, error))
        return fail("snapshot " + name + " is damaged (" + error + "); nothing restored");
    std::vector<std::string> names;
    if (!copy_machine_files(source, machine, sim::RESTORE_STAGING, names, error))
        return fail(error + "; nothing restored");
    if (!sim::commit_restore(machine, names, error)) return fail(error);
    if (json)
        std::printf("%s\n", nlohmann::json({{"restored", name}, {"machine", dir}}).dump(2).c_str());
    else
        std::printf("machine %s restored from snapshot %s\n", dir.c_str(), name.c_str());
    return 0;
}

int remove_snapshot(const std::string& dir, const std::string& name, bool json) {
    if (!exists_at_all(dir + "/snapshots/" + name))
        return fail("there is no snapshot " + name + " in " + dir + "/snapshots");
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    sim::MachineDirectory snapshots;
    {
        sim::MachineDirectory doomed;
        if (!open_snapshot(lock.directory(), name, snapshots, doomed, error)) return fail(error + "; nothing deleted");
    }
    // Renamed away first, so a cut-short delete leaves no half snapshot.
    const std::string doomed = ".deleting-" + name;
    if (!snapshots.remove_tree(doomed.c_str(), error) ||
        !snapshots.rename_entry(name.c_str(), snapshots, doomed.c_str(), error) ||
        !snapshots.remove_tree(doomed.c_str(), error) || !snapshots.sync(error))
        return fail("cannot delete snapshot " + name + ": " + error);
    if (json)
        std::printf("%s\n", nlohmann::json({{"deleted", name}}).dump(2).c_str());
    else
        std::printf("snapshot %s deleted\n", name.c_str());
    return 0;
}

int list(const std::string& dir, bool json) {
    if (!exists_at_all(dir + "/machine.toml") && !exists_at_all(dir + "/snapshots"))
        return fail("there is no machine in " + dir);
    sim::MachineDirectory machine;
    std::string error;
    if (!machine.open(dir, false, error)) return fail(error);
    std::vector<SnapshotInfo> infos;
    struct stat st {};
    sim::MachineDirectory snapshots;
    if (machine.stat_entry(SNAPSHOTS, st) && !open_snapshots(machine, false, snapshots, error)) return fail(error);
    for (const std::string& name : snapshots.fd() >= 0 ? snapshots.entries() : std::vector<std::string>{}) {
        if (!valid_name(name) || !snapshots.stat_entry(name.c_str(), st)) continue;
        if (S_ISLNK(st.st_mode))
            std::fprintf(stderr, "cv4900-sim: %s is a symbolic link; not listed (a machine's files must be its own)\n",
                         snapshots.file(name.c_str()).c_str());
        if (S_ISDIR(st.st_mode)) infos.push_back(info_of(snapshots, name));
    }
    std::sort(infos.begin(), infos.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.name < b.name; });
    if (json) {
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
        command->callback([&options, command, action = std::string(action)] {
            std::vector<std::string> extras = command->remaining();
            bool given = command->count("name") > 0;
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

int run_snapshot(const Options& o, const SnapshotOptions& snapshot) {
    bool is_default = false;
    const std::string dir = o.machine.empty() ? sim::machine_dir(is_default) : o.machine;
    if (snapshot.action == "save") return save(dir, snapshot.name, o.json);
    if (snapshot.action == "restore") return restore(dir, snapshot.name, o.json);
    if (snapshot.action == "delete") return remove_snapshot(dir, snapshot.name, o.json);
    return list(dir, o.json);
}

}  // namespace cv4900_sim
