// SPDX-License-Identifier: MIT
// cv4900-sim map: what is known of every sector of the drive, as a PNG
// picture, as coloured cells on a terminal, or as counts; and the timing
// histogram of the journal's read and verify commands. --follow draws it
// again as the journal grows, while a program uses the machine.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/sim/machine.h"
#include "platform/sim/machine_view.h"
#include "platform/sim/printable_text.h"
#include "tools/cv4900-sim/commands.h"
#include "tools/cv4900-sim/image_output.h"
#include "tools/cv4900-sim/machine_look.h"
#include "tools/cv4900-sim/map_picture.h"

namespace cv4900_sim {

namespace {

winsize terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size;
    size = {};
    return size;
}

int terminal_columns() {
    const winsize size = terminal_size();
    if (size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int n = columns != nullptr ? std::atoi(columns) : 0;
    return n > 0 ? n : 80;
}

// Takes the last component of the full path. Normalising "." leaves a trailing slash and so an
// empty file name, in which case the parent path supplies the name: "." in /sims/a gives "a". The
// root directory has no name at all and is returned as it was given.
std::string machine_name(const std::string& dir) {
    const std::filesystem::path path = std::filesystem::absolute(dir).lexically_normal();
    const std::string name = (path.has_filename() ? path : path.parent_path()).filename().string();
    return name.empty() ? dir : name;
}

void print_colour(std::FILE* out, const StateInfo& info, bool background) {
    std::fprintf(out, "\x1b[%d;2;%d;%d;%dm", background ? 48 : 38, info.rgb[0], info.rgb[1], info.rgb[2]);
}

// Two sector rows to a line of the terminal: the upper half block in the
// upper row's colour on the lower row's. With `max_lines`, sector rows are
// binned as the columns bin cylinders, until the map fits that many lines.
void print_ansi(std::FILE* out, const SurfaceMap& map, const std::string& title, int max_lines = 0) {
    const int label = 4;
    const int columns = std::max(1, terminal_columns() - label - 1);
    const int per_column = std::max(1, (map.cylinders + columns - 1) / columns);
    const int used = (map.cylinders + per_column - 1) / per_column;
    const int other_lines = 2 + SECTOR_STATES;
    int per_row = 1;
    auto lines_a_head = [&](int rows) { return (map.sectors + 2 * rows - 1) / (2 * rows); };
    while (max_lines > 0 && per_row < map.sectors && other_lines + map.heads * lines_a_head(per_row) > max_lines)
        ++per_row;
    std::fprintf(out, "%s\n", title.c_str());
    std::fprintf(out, "%*s%d cylinder%s a column", label, "", per_column, per_column == 1 ? "" : "s");
    if (per_row > 1) std::fprintf(out, ", %d sectors a row", per_row);
    std::fprintf(out, "\n");
    // The most concerning state of the sectors a cell holds; rows from 0.
    auto cell = [&](int column, int h, int row) {
        SectorState worst = SectorState::NeverWritten;
        for (int c = column * per_column; c < std::min(map.cylinders, (column + 1) * per_column); ++c)
            for (int s = row * per_row + 1; s <= std::min(map.sectors, (row + 1) * per_row); ++s)
                worst = std::max(worst, map.at(c, h, s));
        return worst;
    };
    const int rows = (map.sectors + per_row - 1) / per_row;
    for (int h = 0; h < map.heads; ++h) {
        for (int row = 0; row < rows; row += 2) {
            if (row == 0)
                std::fprintf(out, "H%-*d", label - 1, h);
            else
                std::fprintf(out, "%*s", label, "");
            for (int col = 0; col < used; ++col) {
                print_colour(out, state_info(cell(col, h, row)), false);
                if (row + 1 < rows)
                    print_colour(out, state_info(cell(col, h, row + 1)), true);
                else
                    std::fprintf(out, "\x1b[49m");
                std::fprintf(out, "\u2580");
            }
            std::fprintf(out, "\x1b[0m\n");
        }
    }
    const auto counts = map.counts();
    for (int s = SECTOR_STATES - 1; s >= 0; --s) {
        print_colour(out, state_info(static_cast<SectorState>(s)), true);
        std::fprintf(out, "  \x1b[0m %-20s %llu\n", state_info(static_cast<SectorState>(s)).label,
                     static_cast<unsigned long long>(counts[static_cast<std::size_t>(s)]));
    }
}

void print_counts(std::FILE* out, const SurfaceMap& map, const std::string& title) {
    std::fprintf(out, "%s\n", title.c_str());
    const auto counts = map.counts();
    for (int s = SECTOR_STATES - 1; s >= 0; --s)
        std::fprintf(out, "  %-20s %llu\n", state_info(static_cast<SectorState>(s)).label,
                     static_cast<unsigned long long>(counts[static_cast<std::size_t>(s)]));
}

void print_histogram(std::FILE* out, const std::array<std::uint64_t, TIMING_CLASSES>& histogram) {
    std::uint64_t total = 0;
    for (std::uint64_t n : histogram) total += n;
    std::fprintf(out, "read and verify commands: %llu\n", static_cast<unsigned long long>(total));
    const std::uint64_t most = std::max<std::uint64_t>(1, *std::max_element(histogram.begin(), histogram.end()));
    for (int k = 0; k < TIMING_CLASSES; ++k) {
        const int bar = histogram[k] == 0 ? 0 : std::max(1, static_cast<int>(histogram[k] * 40 / most));
        std::fprintf(out, "  %-10s %10llu  %s\n", timing_classes()[k].label,
                     static_cast<unsigned long long>(histogram[k]),
                     std::string(static_cast<std::size_t>(bar), '#').c_str());
    }
}

// The machine, the drive and its geometry, and the board clock the map
// was drawn at.
std::string map_title(const std::string& name, int drive, const SurfaceMap& map, std::uint64_t clock_ns) {
    return "CV4900 surface map: " + name + " drive " + std::to_string(drive) + "  " + std::to_string(map.cylinders) +
           " cylinders x " + std::to_string(map.heads) + " heads x " + std::to_string(map.sectors) +
           " sectors  board clock " + clock_text(clock_ns);
}

// Writes the picture to `path` (or standard output), never onto one of
// the machine's files in `dir`; a file is written beside and renamed into
// place, so a reader, a failed write or a map redrawn under --follow never
// finds half a picture.
bool write_picture(const std::string& path, const IndexedImage& image, const std::string& dir, std::string& error) {
    std::vector<std::uint8_t> png;
    if (!encode_png(image, png, error)) {
        error = "cannot draw the map: " + error;
        return false;
    }
    const std::unique_ptr<OutputFile> out = open_output(path, machine_file_ids(dir), error);
    return out && out->write(png.data(), png.size(), error) && out->commit(error);
}

bool flushed(std::string& error) {
    if (std::fflush(stdout) == 0) return true;
    error = output_failure();
    return false;
}

// What a map is drawn from: a drive of a machine, as the report found it.
struct MapSource {
    std::string dir;
    const sim::MachineConfig* config = nullptr;
    const sim::MediaImage* media = nullptr;
    std::uint64_t clock_ns = 0;
    std::string in_use;  // followed on a terminal: whose the machine is, shown under the map
};

// Draws the map as the options ask; `follow` draws it again in place of
// the last one.
bool draw(const MapSource& source, const Options& o, std::uint64_t since_ns, bool follow, std::string& error) {
    JournalHistory history;
    if (!drive_history(source.dir, o.drive, since_ns, history, error)) return false;
    const SurfaceMap map =
        build_surface_map(source.config->drives[static_cast<std::size_t>(o.drive)], *source.media, history.records);
    const auto histogram = timing_histogram(history.records);
    const std::string incomplete = incomplete_note(history.unrecorded);
    if (!incomplete.empty() && !follow) warn(incomplete);
    const std::string name = machine_name(source.dir);
    const std::string title = map_title(name, o.drive, map, source.clock_ns);

    nlohmann::json image_json;
    if (!o.out.empty()) {
        GridLayout layout;
        const std::string note =
            history.unrecorded.empty()
                ? ""
                : "journal incomplete from board clock " + clock_text(history.unrecorded.front().from_ns) + " on";
        const IndexedImage image = draw_map(map, histogram, title, note, layout);
        if (!write_picture(o.out, image, source.dir, error)) return false;
        image_json = layout.to_json();
        image_json["path"] = o.out;
        image_json["width"] = image.width;
        image_json["height"] = image.height;
    }
    if (o.json) {
        nlohmann::json states = nlohmann::json::object();
        const auto counts = map.counts();
        for (int s = 0; s < SECTOR_STATES; ++s) {
            const StateInfo& info = state_info(static_cast<SectorState>(s));
            states[info.key] = {{"label", info.label},
                                {"sectors", counts[static_cast<std::size_t>(s)]},
                                {"rgb", {info.rgb[0], info.rgb[1], info.rgb[2]}}};
        }
        nlohmann::json classes = nlohmann::json::array();
        std::uint64_t total = 0;
        for (int k = 0; k < TIMING_CLASSES; ++k) {
            classes.push_back({{"class", timing_classes()[k].label}, {"commands", histogram[k]}});
            total += histogram[k];
        }
        nlohmann::json report = {{"machine", source.dir},
                                 {"name", name},
                                 {"drive", o.drive},
                                 {"title", title},
                                 {"board_clock", clock_text(source.clock_ns)},
                                 {"board_clock_ns", source.clock_ns},
                                 {"cylinders", map.cylinders},
                                 {"heads", map.heads},
                                 {"sectors", map.sectors},
                                 {"states", states},
                                 {"histogram", classes},
                                 {"read_commands", total},
                                 {"journal_incomplete", incomplete_json(history.unrecorded)}};
        if (!image_json.is_null()) report["image"] = image_json;
        // Under --follow one report a line, JSON Lines.
        std::printf("%s\n", report.dump(follow ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return flushed(error);
    }
    // Followed on a terminal, the map fits the screen and is drawn again
    // over the last one: from the top, each line cleared to its end.
    const bool in_place = follow && isatty(STDOUT_FILENO);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = in_place ? open_memstream(&text, &size) : stdout;
    if (out == nullptr) out = stdout;
    const int screen_lines = in_place ? terminal_size().ws_row : 0;
    if (o.ansi) print_ansi(out, map, title, screen_lines > 0 ? screen_lines - 2 : 0);
    if (o.histogram) print_histogram(out, histogram);
    if (!o.ansi && !o.histogram && o.out.empty()) print_counts(out, map, title);
    if (follow && !incomplete.empty() && (o.ansi || o.histogram || o.out.empty()))
        std::fprintf(out, "%s\n", incomplete.c_str());
    if (in_place && !source.in_use.empty()) std::fprintf(out, "%s\n", sim::printable_text(source.in_use).c_str());
    if (out != stdout) {
        std::fclose(out);
        std::string page = "\x1b[H";
        for (const char* c = text; c < text + size; ++c)
            page += *c == '\n' ? std::string("\x1b[K\n") : std::string(1, *c);
        std::free(text);
        std::fputs((page + "\x1b[J").c_str(), stdout);
    }
    if (!o.out.empty() && o.out != "-" && !follow) std::printf("map written to %s\n", o.out.c_str());
    return flushed(error);
}

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

constexpr useconds_t FOLLOW_POLL_US = 100000;
constexpr int POLLS_A_REDRAW = 5;  // a map drawn at most twice a second

// What tells that the map may have changed: the journal's file and its
// count of records.
struct JournalMark {
    ino_t inode = 0;
    std::uint64_t written = 0;
    bool operator==(const JournalMark&) const = default;
};

JournalMark journal_mark(const std::string& dir) {
    JournalMark mark;
    struct stat st {};
    if (lstat(journal_path(dir).c_str(), &st) != 0) return mark;
    mark.inode = st.st_ino;
    sim::JournalReader reader;
    std::string ignored;
    if (reader.open(dir, ignored)) mark.written = reader.written();
    return mark;
}

// The program the lock file names, when that is not this follower (which
// took the lock for a moment when it began; the file names the last
// holder).
sim::LockHolder new_holder(const std::string& dir) {
    sim::LockHolder holder = sim::lock_holder(dir);
    if (holder.pid == getpid()) holder = {};
    return holder;
}

// map --follow: the map drawn again as the journal grows, from the
// machine's files read without the lock, until interrupted or until the
// program that holds the machine (then or later) ends.
int follow_map(const Options& o, std::uint64_t since_ns) {
    bool is_default = false;
    const std::string dir = resolve_dir(o, is_default);
    std::string error;
    sim::LockHolder followed;
    std::string whose;  // whose the machine is, when a program holds it
    {
        // Free, the machine is opened (and made, when it is the default)
        // as any report opens it, and let go at once: the lock file then
        // names this follower until a program takes the machine.
        bool in_use = false;
        auto machine = sim::Machine::open(dir, "cv4900-sim", sim::Machine::when_missing(is_default), error, &in_use);
        if (!machine && !in_use) return fail(error);
        if (!machine) {
            followed = sim::lock_holder(dir);
            whose = error + BESIDE_A_PROGRAM;
        }
    }
    struct sigaction stop {};
    stop.sa_handler = on_interrupt;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    const bool terminal = isatty(STDOUT_FILENO) && !o.json && (o.ansi || o.histogram || o.out.empty());
    if (terminal) std::printf("\x1b[H\x1b[2J");
    // On a terminal the map is drawn over the screen: whose the machine is
    // stands under it rather than scroll away.
    if (!terminal && !whose.empty()) warn(whose);

    JournalMark drawn{UINT64_MAX, 0};
    int polls = POLLS_A_REDRAW;
    bool told = false;
    int status = 0;
    while (true) {
        // A program that took the machine since, however short its run.
        if (followed.pid == 0) followed = new_holder(dir);
        const bool ended = followed.pid != 0 && !sim::process_running(followed.pid);
        const bool last = ended || interrupted != 0;
        const JournalMark mark = journal_mark(dir);
        if ((mark != drawn && ++polls >= POLLS_A_REDRAW) || (last && mark != drawn)) {
            const auto view = sim::MachineView::open(dir, error);
            if (view && check_drive(view->config(), o.drive, error)) {
                const MapSource source{dir, &view->config(), &view->media(o.drive), view->board_state().clock_ns,
                                       terminal && !whose.empty() ? "cv4900-sim: " + whose : ""};
                if (!draw(source, o, since_ns, true, error)) {
                    status = fail(error);
                    break;
                }
                drawn = mark;
                told = false;
            } else if (!told) {
                // A program may be putting a new machine in place; try again.
                warn(error);
                told = true;
            }
            polls = 0;
        }
        if (last) break;
        usleep(FOLLOW_POLL_US);
    }
    if (terminal) std::printf("\x1b[0m");
    if (!o.out.empty() && !o.json && status == 0) std::printf("map written to %s\n", o.out.c_str());
    std::fflush(stdout);
    return status;
}

}  // namespace

int run_map(const Options& o) {
    if (o.out == "-" && (o.json || o.ansi || o.histogram || o.follow))
        return usage_error(
            "map --out - writes the picture to standard output, which then takes nothing else "
            "(--json, --ansi, --histogram, --follow)");
    std::uint64_t since_ns = 0;
    if (!o.since.empty()) {
        const auto since = parse_clock(o.since);
        if (!since) return usage_error("--since: " + since_problem(o.since));
        since_ns = *since;
    }
    if (o.follow) return follow_map(o, since_ns);
    std::string error;
    MachineLook look;
    if (!look.open(o, error) || !check_drive(look.config(), o.drive, error)) return fail(error);
    const MapSource source{look.dir(), &look.config(), &look.media(o.drive), look.board_state().clock_ns, ""};
    return draw(source, o, since_ns, false, error) ? 0 : fail(error);
}

}  // namespace cv4900_sim
