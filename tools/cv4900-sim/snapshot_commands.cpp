// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/snapshot_commands.h"

#include <sys/stat.h>

#include <algorithm>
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
inline constexpr std::size_t MAX_NAME_LENGTH = 64;

// Letters, digits, '.', '_' and '-', not starting with '.' or '-': a name
// that stays one entry inside the snapshots directory.
bool valid_name(const std::string& name) {
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    return !name.empty() && name.size() <= MAX_NAME_LENGTH && name[0] != '.' && name[0] != '-' &&
           std::all_of(name.begin(), name.end(), allowed);
}

bool is_real_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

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

SnapshotInfo info_of(const std::string& path, const std::string& name) {
    SnapshotInfo info;
    info.name = name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) info.time = iso_time(st.st_mtime);
    for (const char* file : sim::MACHINE_FILES) {
        if (lstat((path + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            info.size_on_disk += static_cast<unsigned long long>(st.st_blocks) * 512ULL;
    }
    return info;
}

nlohmann::json info_json(const SnapshotInfo& info) {
    return {{"name", info.name}, {"time", info.time}, {"size_on_disk", info.size_on_disk}};
}

// Entries whose names start with a dot are the work of a save or delete
// that was cut short; with the lock held nobody else is making them.
bool remove_leftovers(const std::string& snapshots, std::string& error) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(snapshots, ec)) {
        if (entry.path().filename().string().rfind('.', 0) != 0) continue;
        fs::remove_all(entry.path(), ec);
        if (ec) break;
    }
    if (ec) error = "cannot clear " + snapshots + ": " + ec.message();
    return !ec;
}

// Copies the machine files present in `from` into the new directory `to`;
// `names` gets the files copied.
bool copy_machine_files(const std::string& from, const std::string& to, std::vector<std::string>& names,
                        std::string& error) {
    std::error_code ec;
    if (!fs::create_directory(to, ec)) {
        error = "cannot create " + to + ": " + (ec ? ec.message() : std::string("it exists"));
        return false;
    }
    for (const char* file : sim::MACHINE_FILES) {
        if (!exists_at_all(from + "/" + file)) continue;
        if (!copy_file(from + "/" + file, to + "/" + file, error)) return false;
        names.push_back(file);
    }
    return sim::sync_path(to, error);
}

int save(const std::string& dir, const std::string& name, bool json) {
    if (!exists_at_all(dir + "/machine.toml")) return fail("there is no machine in " + dir);
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    if (!sim::check_machine(dir, error))
        return fail("the machine in " + dir + " cannot be opened (" + error + "); nothing saved");
    const std::string snapshots = dir + "/snapshots";
    std::error_code ec;
    fs::create_directory(snapshots, ec);
    if (ec || !is_real_directory(snapshots)) return fail("cannot make the directory " + snapshots);
    if (!remove_leftovers(snapshots, error)) return fail(error);
    const std::string target = snapshots + "/" + name;
    if (exists_at_all(target)) return fail("snapshot " + name + " already exists (delete it first)");
    const std::string staging = snapshots + "/.new-" + name;
    std::vector<std::string> names;
    if (!copy_machine_files(dir, staging, names, error)) {
        fs::remove_all(staging, ec);
        return fail(error + "; nothing saved");
    }
    fs::rename(staging, target, ec);
    if (ec) return fail("cannot rename " + staging + ": " + ec.message());
    if (!sim::sync_path(snapshots, error)) return fail(error);
    const SnapshotInfo info = info_of(target, name);
    if (json)
        std::printf("%s\n", info_json(info).dump(2).c_str());
    else
        std::printf("snapshot %s saved (%llu bytes on disk)\n", name.c_str(), info.size_on_disk);
    return 0;
}

int restore(const std::string& dir, const std::string& name, bool json) {
    const std::string source = dir + "/snapshots/" + name;
    if (!is_real_directory(source)) return fail("there is no snapshot " + name + " in " + dir + "/snapshots");
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    if (!sim::check_machine(source, error))
        return fail("snapshot " + name + " is damaged (" + error + "); nothing restored");
    const std::string staging = dir + "/" + sim::RESTORE_STAGING;
    std::vector<std::string> names;
    if (!copy_machine_files(source, staging, names, error)) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        return fail(error + "; nothing restored");
    }
    if (!sim::commit_restore(dir, names, error)) return fail(error);
    if (json)
        std::printf("%s\n", nlohmann::json({{"restored", name}, {"machine", dir}}).dump(2).c_str());
    else
        std::printf("machine %s restored from snapshot %s\n", dir.c_str(), name.c_str());
    return 0;
}

int remove_snapshot(const std::string& dir, const std::string& name, bool json) {
    const std::string snapshots = dir + "/snapshots";
    if (!is_real_directory(snapshots + "/" + name)) return fail("there is no snapshot " + name + " in " + snapshots);
    sim::MachineLock lock;
    std::string error;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    // Renamed away first, so a cut-short delete leaves no half snapshot.
    const std::string doomed = snapshots + "/.deleting-" + name;
    std::error_code ec;
    fs::remove_all(doomed, ec);
    fs::rename(snapshots + "/" + name, doomed, ec);
    if (!ec) fs::remove_all(doomed, ec);
    if (ec) return fail("cannot delete snapshot " + name + ": " + ec.message());
    if (!sim::sync_path(snapshots, error)) return fail(error);
    if (json)
        std::printf("%s\n", nlohmann::json({{"deleted", name}}).dump(2).c_str());
    else
        std::printf("snapshot %s deleted\n", name.c_str());
    return 0;
}

int list(const std::string& dir, bool json) {
    if (!exists_at_all(dir + "/machine.toml") && !is_real_directory(dir + "/snapshots"))
        return fail("there is no machine in " + dir);
    std::vector<SnapshotInfo> infos;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir + "/snapshots", ec)) {
        const std::string name = entry.path().filename().string();
        if (valid_name(name) && is_real_directory(entry.path().string()))
            infos.push_back(info_of(entry.path().string(), name));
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
    const auto name_check = CLI::Validator(
        [](const std::string& name) -> std::string {
            if (valid_name(name)) return {};
            return "a snapshot name is 1 to 64 letters, digits, '.', '_' or '-', not starting with '.' or '-'";
        },
        "NAME");
    const std::pair<const char*, const char*> actions[] = {
        {"save", "copy the machine as it is now"},
        {"restore", "put the machine back as the snapshot holds it"},
        {"delete", "remove a snapshot"},
    };
    for (const auto& [action, description] : actions) {
        CLI::App* command = snapshot->add_subcommand(action, description);
        command->add_option("name", options.name, "the snapshot's name")->required()->check(name_check);
        command->callback([&options, action = std::string(action)] { options.action = action; });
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
