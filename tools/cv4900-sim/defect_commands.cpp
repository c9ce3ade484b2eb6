// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/defect_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/at_controller.h"
#include "platform/sim/machine.h"
#include "platform/sim/track_layout.h"
#include "tools/cv4900-sim/defect_lists.h"
#include "tools/cv4900-sim/journal_view.h"
#include "tools/cv4900-sim/machine_look.h"
#include "tools/cv4900-sim/surface_map.h"

namespace cv4900_sim {

namespace {

const char* const PROGRAM = "cv4900-sim";

// The most tracks vex's and velta's bad-track lists hold.
inline constexpr std::size_t MAX_LISTED_TRACKS = 50;
// A listed sector gets a burst this long at the start of its data field,
// far beyond either ECC span, so every read of it fails.
inline constexpr int UNREADABLE_BITS = 64;
// An import reads at most this much of its list: room for the longest list
// one import takes many times over (65536 label lines are some 1.5 MB).
inline constexpr std::size_t MAX_LIST_BYTES = 16 << 20;
// One import adds at most this many defects (a mapfile that calls a whole
// drive bad would otherwise make machine.toml huge and slow).
inline constexpr std::size_t MAX_IMPORTED_DEFECTS = 65536;

// The lists of a label, badblocks or ddrescue file describe the drive
// --drive names.
std::unique_ptr<sim::Machine> open_machine(const Options& options, std::string& error) {
    bool is_default = false;
    const std::string dir = options.machine.empty() ? sim::machine_dir(is_default) : options.machine;
    auto m = sim::Machine::open(dir, PROGRAM, sim::Machine::when_missing(is_default), error);
    if (m && !check_drive(m->config(), options.drive, error)) return nullptr;
    return m;
}

std::vector<sim::Defect>& defects_of(sim::Machine& machine, int drive) {
    return machine.config().drives[static_cast<std::size_t>(drive)].defects;
}

// Reads the list at `path` ("-": standard input), at most MAX_LIST_BYTES,
// checked while reading: an endless pipe or /dev/zero is refused once it
// passes the bound, not read until memory runs out.
bool read_input(const std::string& path, std::string& text, std::string& error) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    text.clear();
    char buffer[65536];
    ssize_t n = 0;
    while (!directory && text.size() <= MAX_LIST_BYTES &&
           ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    const int failure = errno;
    if (!standard_input) close(fd);
    if (directory)
        error = name + " is a directory, not a list; nothing imported";
    else if (text.size() > MAX_LIST_BYTES)
        error = name + " holds more than " + std::to_string(MAX_LIST_BYTES) +
                " bytes, the most an import reads; nothing imported";
    else if (n < 0)
        error = "cannot read " + name + ": " + std::strerror(failure);
    return error.empty();
}

// Whether a defect touches the bytes of a slot that a read needs: the ID
// field, the data address mark, the data and the check bytes (not the gaps).
bool touches_slot(const sim::Defect& d, const sim::TrackView& track, int slot) {
    const long first = d.byte;
    const long last = d.byte + (d.bits + 7) / 8;
    const long start = static_cast<long>(slot) * track.sector_bytes();
    auto hits = [&](int begin, int end) { return first < start + end && last > start + begin; };
    return hits(sim::layout::ID_BEGIN, sim::layout::ID_END) || hits(sim::layout::DAM_BEGIN, sim::layout::CHECK_END);
}

// A sector's status in a ddrescue mapfile, from what the machine knows of
// it: finished ('+') once read, clean or with the data recovered by the
// ECC or by retries; bad ('-') once a read failed there, or when the image
// shows no read can succeed (its slot is flagged bad, or no slot carries
// its number); else non-tried ('?'), a recorded defect site or a sector
// written since its last read included, for nothing has read it yet.
char rescue_status(SectorState state) {
    switch (state) {
        case SectorState::Clean:
        case SectorState::Corrected:
        case SectorState::Retried: return '+';
        case SectorState::Unformatted:
        case SectorState::FlaggedBad:
        case SectorState::IdNotFound:
        case SectorState::Uncorrectable: return '-';
        case SectorState::NeverWritten:
        case SectorState::Written:
        case SectorState::DefectSite: break;
    }
    return '?';
}

// The drive as the PC's BIOS addresses it: logical sector
// (cylinder x heads + head) x sectors + sector - 1, with the sector numbers
// the current format gave the slots. Sectors per track are the highest
// number any slot carries (a spare slot, numbered 0, has no address).
class LogicalDrive {
public:
    // Drive `drive` of the machine: its geometry, defects and media.
    LogicalDrive(const sim::MachineConfig& machine, const sim::MediaImage& media, int drive)
        : media_(media), config_(machine.drives[static_cast<std::size_t>(drive)]) {
        for (int c = 0; c < config_.cylinders; ++c) {
            for (int h = 0; h < config_.heads; ++h) {
                const sim::TrackView t = media_.track(c, h);
                for (int k = 0; k < t.slot_count(); ++k) sectors_ = std::max(sectors_, static_cast<int>(t.sector(k)));
            }
        }
        defects_.resize(static_cast<std::size_t>(config_.cylinders) * config_.heads);
        for (const sim::Defect& d : config_.defects) defects_[track_index(d.cylinder, d.head)].push_back(d);
    }

    std::uint64_t total_sectors() const {
        return static_cast<std::uint64_t>(config_.cylinders) * config_.heads * static_cast<std::uint64_t>(sectors_);
    }

    struct Place {
        int cylinder = 0;
        int head = 0;
        int sector = 0;
        int slot = -1;  // -1: no slot carries the sector
    };

    Place place(std::uint64_t logical) const {
        Place p;
        const std::uint64_t track = logical / static_cast<std::uint64_t>(sectors_);
        p.sector = static_cast<int>(logical % static_cast<std::uint64_t>(sectors_)) + 1;
        p.cylinder = static_cast<int>(track / static_cast<std::uint64_t>(config_.heads));
        p.head = static_cast<int>(track % static_cast<std::uint64_t>(config_.heads));
        const sim::TrackView t = media_.track(p.cylinder, p.head);
        for (int k = 0; k < t.slot_count() && p.slot < 0; ++k)
            if (t.sector(k) == p.sector) p.slot = k;
        return p;
    }

    // One entry per logical sector: a read of it fails or meets a flaw
    // (no slot carries it, its slot is flagged bad, or a defect touches it).
    std::vector<bool> bad_sectors() const {
        std::vector<bool> bad(total_sectors(), false);
        for (std::uint64_t s = 0; s < bad.size(); ++s) {
            const Place p = place(s);
            if (p.slot < 0) {
                bad[s] = true;
                continue;
            }
            const sim::TrackView t = media_.track(p.cylinder, p.head);
            const auto& defects = defects_[track_index(p.cylinder, p.head)];
            bad[s] = (t.flag(p.slot) & at::slot_flag::BAD_BLOCK) != 0 ||
                     std::any_of(defects.begin(), defects.end(),
                                 [&](const sim::Defect& d) { return touches_slot(d, t, p.slot); });
        }
        return bad;
    }

    // One ddrescue status per logical sector, from the map's knowledge of
    // it (not the defect sites it draws).
    std::vector<char> rescue_statuses(const SurfaceMap& map) const {
        std::vector<char> status(total_sectors());
        for (std::uint64_t s = 0; s < status.size(); ++s) {
            const Place p = place(s);
            status[s] = rescue_status(map.known_at(p.cylinder, p.head, p.sector));
        }
        return status;
    }

    // Tracks with a defect or a slot flagged bad, in order.
    std::vector<Track> affected_tracks() const {
        std::set<Track> tracks;
        for (const sim::Defect& d : config_.defects) tracks.insert({d.cylinder, d.head});
        for (int c = 0; c < config_.cylinders; ++c) {
            for (int h = 0; h < config_.heads; ++h) {
                const sim::TrackView t = media_.track(c, h);
                for (int k = 0; k < t.slot_count(); ++k)
                    if (t.flag(k) & at::slot_flag::BAD_BLOCK) tracks.insert({c, h});
            }
        }
        return {tracks.begin(), tracks.end()};
    }

    // The unreadable burst for a listed sector, or false with the problem.
    bool defect_for(const ListedSector& listed, sim::Defect& d, std::string& error) const {
        const Place p = place(listed.sector);
        if (p.slot < 0) {
            error = "line " + std::to_string(listed.line) + ": sector " + std::to_string(listed.sector) +
                    " (cylinder " + std::to_string(p.cylinder) + " head " + std::to_string(p.head) + " sector " +
                    std::to_string(p.sector) + ") is in no slot of the track's current format";
            return false;
        }
        const sim::TrackView t = media_.track(p.cylinder, p.head);
        d.cylinder = p.cylinder;
        d.head = p.head;
        d.byte = p.slot * t.sector_bytes() + sim::layout::DATA_BEGIN;
        d.bits = UNREADABLE_BITS;
        d.probability = 1.0;
        return true;
    }

    bool formatted(std::string& error) const {
        if (sectors_ > 0) return true;
        error = "no track of the drive carries a numbered sector, so there are no logical sectors (format it first)";
        return false;
    }

private:
    std::size_t track_index(int cylinder, int head) const {
        return static_cast<std::size_t>(cylinder) * config_.heads + static_cast<std::size_t>(head);
    }

    const sim::MediaImage& media_;
    const sim::DriveConfig config_;
    int sectors_ = 0;
    std::vector<std::vector<sim::Defect>> defects_;
};

// Where a defect lies; two defects at one place count as one.
std::tuple<int, int, int, int> place_of(const sim::Defect& d) { return {d.cylinder, d.head, d.byte, d.bits}; }

// The defects a list names, read and checked in full before anything changes.
bool listed_defects(sim::Machine& machine, int drive_number, const DefectListOptions& list, const std::string& text,
                    std::vector<sim::Defect>& defects, std::string& error) {
    if (list.format == "label")
        return read_label(text, machine.config().drives[static_cast<std::size_t>(drive_number)], defects, error);
    const LogicalDrive drive(machine.config(), machine.media(drive_number), drive_number);
    if (!drive.formatted(error)) return false;
    std::vector<ListedSector> sectors;
    const bool read = list.format == "badblocks"
                          ? read_badblocks(text, list.block_size, drive.total_sectors(), sectors, error)
                          : read_mapfile(text, drive.total_sectors(), sectors, error);
    if (!read) return false;
    for (const ListedSector& listed : sectors) {
        sim::Defect d;
        if (!drive.defect_for(listed, d, error)) return false;
        defects.push_back(d);
    }
    return true;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

DefectListCommands add_defect_list_commands(CLI::App& defects, DefectListOptions& options) {
    DefectListCommands commands;
    commands.import =
        defects.add_subcommand("import", "add the defects a label, badblocks list or ddrescue mapfile names");
    commands.import->add_option("file", options.file, "the list (- for standard input)")->required();
    commands.import->add_option("--format", options.format, "label, badblocks or ddrescue")
        ->required()
        ->check(CLI::IsMember({"label", "badblocks", "ddrescue"}));
    commands.export_list =
        defects.add_subcommand("export", "print the defects as a label, bad-track, badblocks or ddrescue list");
    commands.export_list->add_option("--format", options.format, "label, tracks, badblocks or ddrescue")
        ->required()
        ->check(CLI::IsMember({"label", "tracks", "badblocks", "ddrescue"}));
    const auto block_size = CLI::Validator(
        [](const std::string& text) -> std::string {
            const long n = std::strtol(text.c_str(), nullptr, 10);
            if (n < LOGICAL_SECTOR_BYTES || n > (1 << 20) || n % LOGICAL_SECTOR_BYTES != 0)
                return "the block size must be a multiple of 512 from 512 to 1048576";
            return {};
        },
        "BYTES");
    for (CLI::App* command : {commands.import, commands.export_list})
        command->add_option("--block-size", options.block_size, "bytes a block of a badblocks list (default 1024)")
            ->check(block_size);
    return commands;
}

int run_defects_import(const Options& o, const DefectListOptions& list) {
    std::string error;
    std::string text;
    if (!read_input(list.file, text, error)) return fail(error);
    auto m = open_machine(o, error);
    if (!m) return fail(error);
    std::vector<sim::Defect> listed;
    const std::string source = list.file == "-" ? "standard input" : list.file;
    if (!listed_defects(*m, o.drive, list, text, listed, error))
        return fail(source + ": " + error + "; nothing imported");

    std::vector<sim::Defect>& defects = defects_of(*m, o.drive);
    const std::vector<sim::Defect> before = defects;
    std::set<std::tuple<int, int, int, int>> places;
    for (const sim::Defect& d : defects) places.insert(place_of(d));
    std::size_t added = 0;
    for (const sim::Defect& d : listed) {
        if (!places.insert(place_of(d)).second) continue;
        defects.push_back(d);
        ++added;
    }
    if (added > MAX_IMPORTED_DEFECTS) {
        defects = before;
        return fail(source + ": the list would add " + std::to_string(added) + " defects, more than the " +
                    std::to_string(MAX_IMPORTED_DEFECTS) + " one import takes");
    }
    if (added > 0 && !m->save_config(error)) {
        defects = before;
        return fail(error);
    }
    if (o.json) {
        std::printf("%s\n",
                    nlohmann::json({{"added", added}, {"already_listed", listed.size() - added}}).dump(2).c_str());
    } else {
        std::printf("%zu %s added, %zu already listed\n", added, added == 1 ? "defect" : "defects",
                    listed.size() - added);
    }
    return 0;
}

int run_defects_export(const Options& o, const DefectListOptions& list) {
    std::string error;
    MachineLook look;
    if (!look.open(o, error) || !check_drive(look.config(), o.drive, error)) return fail(error);
    const MachineLook* m = &look;
    if (list.format == "label") {
        std::fputs(write_label(m->config().drives[static_cast<std::size_t>(o.drive)].defects).c_str(), stdout);
        return 0;
    }
    const LogicalDrive drive(m->config(), m->media(o.drive), o.drive);
    if (list.format == "tracks") {
        std::vector<Track> tracks = drive.affected_tracks();
        if (tracks.size() > MAX_LISTED_TRACKS) {
            std::string left_out;
            for (std::size_t k = MAX_LISTED_TRACKS; k < tracks.size(); ++k)
                left_out += " " + std::to_string(tracks[k].cylinder) + "," + std::to_string(tracks[k].head);
            std::fprintf(stderr,
                         "cv4900-sim: %zu tracks are affected, more than the %zu a bad-track list holds; left out:%s\n",
                         tracks.size(), MAX_LISTED_TRACKS, left_out.c_str());
            tracks.resize(MAX_LISTED_TRACKS);
        }
        std::fputs(write_tracks(tracks).c_str(), stdout);
        return 0;
    }
    if (!drive.formatted(error)) return fail(error);
    if (list.format == "badblocks") {
        std::fputs(write_badblocks(drive.bad_sectors(), list.block_size).c_str(), stdout);
        return 0;
    }
    JournalHistory history;
    if (!drive_history(m->dir(), o.drive, 0, history, error)) return fail(error);
    const SurfaceMap map =
        build_surface_map(m->config().drives[static_cast<std::size_t>(o.drive)], m->media(o.drive), history.records);
    const std::string drive_option = o.drive == 0 ? "" : " --drive " + std::to_string(o.drive);
    const std::string note = incomplete_note(history.unrecorded);
    if (!note.empty()) warn(note);
    std::fputs(write_mapfile(drive.rescue_statuses(map),
                             "cv4900-sim --machine " + m->dir() + drive_option + " defects export --format ddrescue",
                             utc_now(), note)
                   .c_str(),
               stdout);
    return 0;
}

}  // namespace cv4900_sim
