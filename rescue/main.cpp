// SPDX-License-Identifier: MIT
// cv4900-rescue: images a drive through the CV4900-KAS board into an image
// file and a GNU ddrescue mapfile, with commands that only read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cv4900_version.h"
#include "platform/platform.h"
#include "rescue/board.h"
#include "rescue/mapfile.h"
#include "rescue/progress.h"
#include "rescue/rescuer.h"

namespace {

// Takes the command line, prepares the drive and the two files, runs the rescue and reports how it
// ended. The checks run in a fixed order: the paths first, then the drive and its geometry, then
// the mapfile, and last the image, which must reach as far as the mapfile says data was rescued.
// The loaded state, the board, the image and the progress display are then shared with the
// Rescuer, whose outcome decides the exit status. Messages go to standard error, which leaves
// standard output to the JSON summary.
struct Options {
    std::string machine;
    int drive = 0;
    std::string geometry;
    int retry_passes = 0;
    bool json = false;
    std::string image;
    std::string mapfile;
};

// Ends through the platform layer instead of returning, so code after a call can rely on the
// condition that was checked.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "cv4900-rescue: %s\n", message.c_str());
    platform::exit_program(1);
}

void note(const std::string& message) { std::fprintf(stderr, "cv4900-rescue: %s\n", message.c_str()); }

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The command line as the mapfile's heading gives it.
std::string command_line(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}

// Where the rescued data of the mapfile reaches: the image must be at
// least that long to be the image that goes with it.
std::uint64_t rescued_end(const rescue::RescueState& state) {
    std::uint64_t end = 0;
    for (const rescue::Block& b : state.map.blocks())
        if (b.status == rescue::Status::Finished) end = b.end();
    // Corrected sectors count whatever status the map gives them. The keys are sorted, so the last
    // is the highest, and 1 is added to get an end: with finished data up to sector 1000 and a
    // corrected sector 1200, the result is 1201 x 512 = 614912 bytes.
    if (!state.corrected.empty()) end = std::max(end, state.corrected.rbegin()->first + 1);
    return end * rescue::SECTOR_BYTES;
}

// The drive's geometry: what the drive says in answer to 0xEC, or the one
// given, which wins when both are there (the format on the tracks may have
// fewer sectors than the configuration block says fit).
rescue::Geometry find_geometry(rescue::Board& board, const Options& options, std::string& source) {
    std::uint16_t words[256] = {};
    rescue::DriveIdentity identity;
    // The words are interpreted only after the whole block was read. A refused command and an
    // implausible geometry both count as no answer.
    const bool answered = board.read_config_block(words) && rescue::identify_drive(words, identity);
    if (answered && identity.lba_sectors > identity.geometry.total_sectors())
        note("the disk holds " + std::to_string(identity.lba_sectors - identity.geometry.total_sectors()) +
             " sectors beyond its geometry " + rescue::geometry_text(identity.geometry) +
             ", reachable by LBA only; they are not imaged");
    // A given geometry is used even when the drive does not answer, so a drive without a
    // configuration block can still be imaged.
    if (!options.geometry.empty()) {
        rescue::Geometry given;
        std::string error;
        rescue::parse_geometry(options.geometry, given, error);  // checked with the command line
        if (answered && !(identity.geometry == given))
            note("the drive's " + identity.source + " gives " + rescue::geometry_text(identity.geometry) +
                 "; imaging by --geometry " + rescue::geometry_text(given) + " as given");
        source = "--geometry";
        return given;
    }
    if (!answered)
        fail("drive " + std::to_string(options.drive) +
             " gives no geometry (no configuration block, no identify data); give it with --geometry C,H,S");
    source = identity.source;
    return identity.geometry;
}

// With -1 there is no open file yet and the path alone is judged; once the file is open its
// descriptor is passed as well. An empty refusal means that the file may be used.
void check_own_file(const std::string& path, int opened) {
    const std::string refusal = rescue::machine_file_refusal(path, opened);
    if (!refusal.empty()) fail(refusal + "; choose a path outside the machine");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Images a drive through the CV4900-KAS board into IMAGE, with a GNU ddrescue MAPFILE.",
                 "cv4900-rescue"};
    // The version joins the text as a neighbouring string literal, so CV4900_VERSION has to be a
    // literal itself.
    app.set_version_flag("--version", "cv4900-rescue " CV4900_VERSION);
    app.add_option("--machine", options.machine,
                   "machine directory (default: CV4900_MACHINE, then the default machine)");
    app.add_option("--drive", options.drive, "the drive to image, 0 or 1 (default 0)")->check(CLI::Range(0, 1));
    app.add_option("--geometry", options.geometry, "cylinders,heads,sectors the image is laid out by")
        ->check(CLI::Validator(
            [](std::string& text) {
                rescue::Geometry ignored;
                std::string error;
                // CLI11 takes an empty string as valid and any other as the error to show. The
                // numbers are parsed again in find_geometry, which can then ignore the result.
                return rescue::parse_geometry(text, ignored, error) ? std::string() : error;
            },
            "C,H,S"));
    app.add_option("--retry-passes", options.retry_passes, "passes over the bad sectors with the board's retries on")
        ->check(CLI::Range(0, 1000));
    app.add_flag("--json", options.json, "print the summary as JSON on standard output");
    app.add_option("IMAGE", options.image, "the image file, made or gone on with")->required();
    app.add_option("MAPFILE", options.mapfile, "the ddrescue mapfile, made or gone on with")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help, --version: done once what they print is out.
        const int status = app.exit(e);
        // Output is buffered, so a full disk or a closed pipe may show only at the flush; without
        // this check --help could report success with nothing printed.
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
        std::fprintf(stderr, "cv4900-rescue: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr,
                     "cv4900-rescue: %s\nUsage: cv4900-rescue [--machine DIR] [--drive 0|1] [--geometry C,H,S] "
                     "[--retry-passes N] [--json] IMAGE MAPFILE\n",
                     e.what());
        // Usage errors give 2, apart from the 1 of a failed run. The platform has not been started
        // yet, so a plain return is enough.
        return 2;
    }
    // Set before platform::start, so that the choice is in the environment by then; the 1 lets the
    // option replace a value already there.
    if (!options.machine.empty()) setenv("CV4900_MACHINE", options.machine.c_str(), 1);

    const std::string started = rescue::local_time_text();
    platform::start("cv4900-rescue", platform::Display::Console);
    rescue::install_stop_handlers();

    // The files: never the machine's own, never one for the other.
    check_own_file(options.image, -1);
    check_own_file(options.mapfile, -1);
    struct stat image_stat {};
    struct stat mapfile_stat {};
    // Device and inode are compared, not the names, so two links to one file are caught. This
    // works only when both exist, since a missing file has no inode.
    if (::stat(options.image.c_str(), &image_stat) == 0 && ::stat(options.mapfile.c_str(), &mapfile_stat) == 0 &&
        image_stat.st_dev == mapfile_stat.st_dev && image_stat.st_ino == mapfile_stat.st_ino)
        fail("IMAGE and MAPFILE are the same file");

    rescue::Board board(options.drive);
    std::uint8_t status = 0;
    // Comes before every other command: it sets the drive that the configuration command in
    // find_geometry goes to.
    if (!board.select(status))
        fail("drive " + std::to_string(options.drive) + " does not answer (status " + hex_byte(status) + ")");
    std::string source;
    const rescue::Geometry geometry = find_geometry(board, options, source);
    // Follows find_geometry because a geometry from the command line may differ from the drive's
    // own, and the board must step from track to track by the one the image is laid out by.
    if (!board.initialize(geometry))
        fail("the board refused the geometry " + rescue::geometry_text(geometry) + " (initialise drive parameters)");

    rescue::RescueState state;
    std::string error;
    // The geometry is needed here, so the mapfile cannot be read before the drive has been asked.
    if (!rescue::read_mapfile(options.mapfile, geometry, state, error)) fail(error);

    // Looked up before ImageFile::open, which would create a missing image. A mistyped name next
    // to a used mapfile is refused this way without leaving an empty file behind.
    const bool image_exists = ::stat(options.image.c_str(), &image_stat) == 0;
    if (!image_exists && rescued_end(state) > 0)
        fail(options.image + " does not exist, but " + options.mapfile + " has data rescued up to byte " +
             std::to_string(rescued_end(state)) + ": give the image that goes with this mapfile");
    rescue::ImageFile image;
    if (!image.open(options.image, error)) fail(error);
    // Checked again on the open file, which for a new image did not exist at the first check.
    check_own_file(options.image, image.fd());
    // A shorter file lacks data that the mapfile counts as rescued, and those sectors would not be
    // read again. A longer image is accepted.
    if (image.size() < rescued_end(state))
        fail(options.image + " is " + std::to_string(image.size()) + " bytes, but " + options.mapfile +
             " has data rescued up to byte " + std::to_string(rescued_end(state)) +
             ": give the image that goes with this mapfile");

    rescue::RunSettings settings;
    settings.mapfile_path = options.mapfile;
    settings.retry_passes = options.retry_passes;
    settings.heading = rescue::Heading{command_line(argc, argv), started, options.drive, geometry, source};
    // The mapfile is written before the first read, so a place it cannot
    // be written is known before the drive is touched.
    if (!rescue::save_mapfile(options.mapfile, rescue::mapfile_text(state, settings.heading, rescue::local_time_text()),
                              error))
        fail(error);

    // The flag tells the progress display whether standard error is a terminal or goes to a file
    // or pipe.
    rescue::Progress progress(stderr, isatty(STDERR_FILENO) != 0);
    rescue::Rescuer rescuer(board, image, state, geometry, settings, progress);
    // `state` is changed during the run, so the summaries below describe what the map holds
    // afterwards, also when the run stopped early.
    const bool finished = rescuer.run();

    rescue::RunReport report;
    report.image = options.image;
    report.mapfile = options.mapfile;
    report.drive = options.drive;
    report.geometry = geometry;
    report.geometry_source = source;
    report.finished = finished;
    report.stopped = rescuer.message();
    report.commands = board.counts();
    report.read_errors = progress.read_errors();
    report.seconds = progress.seconds();
    std::fprintf(stderr, "%s\n", rescue::summary_line(state, report).c_str());
    bool summary_written = true;
    if (options.json) {
        const std::string json = rescue::summary_json(state, report);
        // The flush is part of the test, because fwrite may only have filled the buffer.
        summary_written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size() && std::fflush(stdout) == 0;
        if (!summary_written) note("cannot write the summary to standard output");
    }
    // A finished rescue still exits with 1 when the requested JSON could not be written, so a
    // script does not take a cut summary for a whole one.
    if (finished) platform::exit_program(summary_written ? 0 : 1);
    // Follows the shell's convention for signals: SIGINT is 2, so an interrupted run exits with
    // 130. Other early stops end with 1 below.
    if (rescuer.stop_reason() == rescue::StopReason::Signal) platform::exit_program(128 + rescue::stop_requested());
    platform::exit_program(1);
}
