// SPDX-License-Identifier: MIT
// cv4900-sim map: what is known of every sector of the drive, as a PNG
// picture, as coloured cells on a terminal, or as counts; and the timing
// histogram of the journal's read and verify commands.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/sim/machine.h"
#include "tools/cv4900-sim/commands.h"
#include "tools/cv4900-sim/image_output.h"
#include "tools/cv4900-sim/map_picture.h"

namespace cv4900_sim {

namespace {

int terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int n = columns != nullptr ? std::atoi(columns) : 0;
    return n > 0 ? n : 80;
}

std::string machine_name(const std::string& dir) {
    const std::filesystem::path path = std::filesystem::absolute(dir).lexically_normal();
    const std::string name = (path.has_filename() ? path : path.parent_path()).filename().string();
    return name.empty() ? dir : name;
}

void print_colour(const StateInfo& info, bool background) {
    std::printf("\x1b[%d;2;%d;%d;%dm", background ? 48 : 38, info.rgb[0], info.rgb[1], info.rgb[2]);
}

// Two sector rows to a line of the terminal: the upper half block in the
// upper row's colour on the lower row's.
void print_ansi(const SurfaceMap& map, const std::string& title) {
    const int label = 4;
    const int columns = std::max(1, terminal_columns() - label - 1);
    const int per_column = std::max(1, (map.cylinders + columns - 1) / columns);
    const int used = (map.cylinders + per_column - 1) / per_column;
    std::printf("%s\n", title.c_str());
    std::printf("%*s%d cylinder%s a column\n", label, "", per_column, per_column == 1 ? "" : "s");
    auto cell = [&](int column, int h, int s) {
        SectorState worst = SectorState::NeverWritten;
        for (int c = column * per_column; c < std::min(map.cylinders, (column + 1) * per_column); ++c)
            worst = std::max(worst, map.at(c, h, s));
        return worst;
    };
    for (int h = 0; h < map.heads; ++h) {
        for (int s = 1; s <= map.sectors; s += 2) {
            if (s == 1)
                std::printf("H%-*d", label - 1, h);
            else
                std::printf("%*s", label, "");
            for (int col = 0; col < used; ++col) {
                print_colour(state_info(cell(col, h, s)), false);
                if (s + 1 <= map.sectors)
                    print_colour(state_info(cell(col, h, s + 1)), true);
                else
                    std::printf("\x1b[49m");
                std::printf("\u2580");
            }
            std::printf("\x1b[0m\n");
        }
    }
    const auto counts = map.counts();
    for (int s = SECTOR_STATES - 1; s >= 0; --s) {
        print_colour(state_info(static_cast<SectorState>(s)), true);
        std::printf("  \x1b[0m %-20s %llu\n", state_info(static_cast<SectorState>(s)).label,
                    static_cast<unsigned long long>(counts[static_cast<std::size_t>(s)]));
    }
}

void print_counts(const SurfaceMap& map, const std::string& title) {
    std::printf("%s\n", title.c_str());
    const auto counts = map.counts();
    for (int s = SECTOR_STATES - 1; s >= 0; --s)
        std::printf("  %-20s %llu\n", state_info(static_cast<SectorState>(s)).label,
                    static_cast<unsigned long long>(counts[static_cast<std::size_t>(s)]));
}

void print_histogram(const std::array<std::uint64_t, TIMING_CLASSES>& histogram) {
    std::uint64_t total = 0;
    for (std::uint64_t n : histogram) total += n;
    std::printf("read and verify commands: %llu\n", static_cast<unsigned long long>(total));
    const std::uint64_t most = std::max<std::uint64_t>(1, *std::max_element(histogram.begin(), histogram.end()));
    for (int k = 0; k < TIMING_CLASSES; ++k) {
        const int bar = histogram[k] == 0 ? 0 : std::max(1, static_cast<int>(histogram[k] * 40 / most));
        std::printf("  %-10s %10llu  %s\n", timing_classes()[k].label, static_cast<unsigned long long>(histogram[k]),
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

}  // namespace

int run_map(const Options& o) {
    if (o.out == "-" && (o.json || o.ansi || o.histogram))
        return usage_error(
            "map --out - writes the picture to standard output, which then takes nothing else "
            "(--json, --ansi, --histogram)");
    std::uint64_t since_ns = 0;
    if (!o.since.empty()) {
        const auto since = parse_clock(o.since);
        if (!since) return usage_error("--since: " + since_problem(o.since));
        since_ns = *since;
    }
    std::string error;
    auto m = open(o, error);
    if (!m) return fail(error);
    if (!check_drive(m->config(), o.drive, error)) return fail(error);
    JournalHistory history;
    if (!drive_history(m->dir(), o.drive, since_ns, history, error)) return fail(error);
    const SurfaceMap map = build_surface_map(sim::drive_view(m->config(), o.drive), m->media(o.drive), history.records);
    const auto histogram = timing_histogram(history.records);
    const std::string incomplete = incomplete_note(history.unrecorded);
    if (!incomplete.empty()) warn(incomplete);
    const std::string name = machine_name(m->dir());
    const std::uint64_t clock_ns = m->board_state().clock_ns;
    const std::string title = map_title(name, o.drive, map, clock_ns);

    nlohmann::json image_json;
    if (!o.out.empty()) {
        GridLayout layout;
        const std::string note =
            history.unrecorded.empty()
                ? ""
                : "journal incomplete from board clock " + clock_text(history.unrecorded.front().from_ns) + " on";
        const IndexedImage image = draw_map(map, histogram, title, note, layout);
        std::vector<std::uint8_t> png;
        if (!encode_png(image, png, error)) return fail("cannot draw the map: " + error);
        const std::unique_ptr<OutputFile> out = open_output(o.out, machine_file_ids(m->dir()), error);
        if (!out || !out->write(png.data(), png.size(), error) || !out->commit(error)) return fail(error);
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
        nlohmann::json report = {{"machine", m->dir()},
                                 {"name", name},
                                 {"drive", o.drive},
                                 {"title", title},
                                 {"board_clock", clock_text(clock_ns)},
                                 {"board_clock_ns", clock_ns},
                                 {"cylinders", map.cylinders},
                                 {"heads", map.heads},
                                 {"sectors", map.sectors},
                                 {"states", states},
                                 {"histogram", classes},
                                 {"read_commands", total},
                                 {"journal_incomplete", incomplete_json(history.unrecorded)}};
        if (!image_json.is_null()) report["image"] = image_json;
        std::printf("%s\n", report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    if (o.ansi) print_ansi(map, title);
    if (o.histogram) print_histogram(histogram);
    if (!o.ansi && !o.histogram && o.out.empty()) print_counts(map, title);
    if (!o.out.empty() && o.out != "-") std::printf("map written to %s\n", o.out.c_str());
    return 0;
}

}  // namespace cv4900_sim
