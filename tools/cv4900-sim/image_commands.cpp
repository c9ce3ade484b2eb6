// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/image_commands.h"

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ecc/ecc.h"
#include "platform/sim/machine.h"
#include "tools/cv4900-sim/defect_lists.h"
#include "tools/cv4900-sim/drive_sectors.h"
#include "tools/cv4900-sim/image_output.h"
#include "tools/cv4900-sim/vhd_footer.h"

namespace cv4900_sim {

namespace {

// Moves a drive's sectors to and from a raw image or a fixed VHD. Export reads the drive in
// logical order, a track at a time, with zeros for unreadable sectors, and commits its outputs at
// the end. Import does all its checking first: the size, the sectors the drive can hold, a full
// read of the file to find the tracks that change, the mapfile and the disk room. Only then does a
// second pass over the file write those tracks. The plan's status list ties planning, copying and
// mapfile together.
constexpr std::size_t SECTOR_BYTES = LOGICAL_SECTOR_BYTES;
// Ends the refusals made before the first write. Once tracks are being written, the messages say
// how far the import got instead.
const char* const NOTHING_IMPORTED = "; nothing imported";

struct Place {
    int cylinder = 0;
    int head = 0;
    int sector = 0;  // 1..S
};

// Needs a measured drive, as it divides by the sector count. With 2 heads and 17 sectors, logical
// sector 40 is on track 40 / 17 = 2, so cylinder 1 head 0, and is sector 40 % 17 + 1 = 7.
Place place_of(const DriveSectors& drive, std::uint64_t logical) {
    const auto sectors = static_cast<std::uint64_t>(drive.sectors());
    const std::uint64_t track = logical / sectors;
    return {static_cast<int>(track / static_cast<std::uint64_t>(drive.heads())),
            static_cast<int>(track % static_cast<std::uint64_t>(drive.heads())),
            static_cast<int>(logical % sectors) + 1};
}

std::string place_text(const Place& p) {
    return "cylinder " + std::to_string(p.cylinder) + " head " + std::to_string(p.head) + " sector " +
           std::to_string(p.sector);
}

std::string geometry_text(const DriveSectors& drive) {
    return std::to_string(drive.cylinders()) + " cylinders, " + std::to_string(drive.heads()) + " heads, " +
           std::to_string(drive.sectors()) + " sectors";
}

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::unique_ptr<sim::Machine> open_drive(const Options& o, std::string& error) {
    auto m = open(o, error);
    // A failed open returns null here with its own error. The option parser accepts drive 1 for
    // any machine, so a machine with a single drive is caught only by this comparison.
    if (!m || o.drive < sim::drive_count(m->config())) return m;
    error =
        "the machine has no drive " + std::to_string(o.drive) + " (it has drive 0 only; init --drives 2 builds two)";
    return nullptr;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The text goes into the mapfile's header. --mapfile is written without a test because both
// callers get here only when a mapfile was asked for.
std::string command_line(const Options& o, const ImageOptions& image, const std::string& machine_dir,
                         const char* action) {
    std::string line = "cv4900-sim --machine " + machine_dir + " image " + action + " " + image.file + " --drive " +
                       std::to_string(o.drive) + " --format " + image.format + " --mapfile " + image.mapfile;
    if (image.partial) line += " --partial";
    if (image.skip_bad) line += " --skip-bad";
    return line;
}

// A VHD's unique id: random, as a version 4 UUID.
std::array<std::uint8_t, 16> new_unique_id() {
    std::array<std::uint8_t, 16> id{};
    std::size_t got = 0;
    // getrandom() may be interrupted or give fewer bytes than asked, so the loop goes on from what
    // it has.
    while (got < id.size()) {
        const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8;
    // the other bits stay random. 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

// A mapfile goes to a file of its own: standard output is the image's.
bool mapfile_fits(const ImageOptions& image, std::string& error) {
    if (image.mapfile == "-") {
        error = "the mapfile goes to a file, not standard output";
        return false;
    }
    if (!image.mapfile.empty() && same_output(image.file, image.mapfile)) {
        error = "the image and the mapfile are the same file; give two";
        return false;
    }
    return true;
}

void report(FILE* to, const Options& o, const nlohmann::json& summary, const std::string& text) {
    if (o.json)
        std::fprintf(to, "%s\n", summary.dump(2).c_str());
    else
        std::fprintf(to, "%s\n", text.c_str());
}

// Reads at a given offset and leaves the file position alone, so the footer can be read first and
// the tracks twice, in any order. Returns true only when all `size` bytes arrived.
bool read_exactly(int fd, std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An end of file sets no errno, yet callers put strerror(errno) in their message, so
            // it gets a code of its own.
            if (n == 0) errno = ENODATA;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Owns the descriptor, so the import can return from any step without closing it. A negative value
// from a failed open is accepted and never closed. Copying is barred because two owners would
// close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The signals that end a program from outside, other than SIGKILL, held
// back while an import writes: a track is written whole before one can
// end the program, and the import then stops between two tracks.
class TerminationHeld {
public:
    TerminationHeld() {
        sigemptyset(&held_);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held_, s);
        // A blocked signal stays pending rather than being lost, which is what arrived() looks
        // for. The earlier mask is kept, so signals the caller had already blocked stay blocked
        // afterwards.
        pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~TerminationHeld() {
        // One that came after the last track comes too late to stop it.
        const timespec now{0, 0};
        // With a zero timeout each call takes one pending signal or returns at once. This must
        // come before the mask is restored, or the pending signal would be delivered at that
        // moment. It also covers an import that arrived() stopped, which then ends through its own
        // message.
        while (sigtimedwait(&held_, nullptr, &now) > 0) {}
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

    // sigpending() only looks and takes nothing, so the answer stays true on later calls until the
    // destructor drains the signals.
    bool arrived() const {
        sigset_t pending;
        sigpending(&pending);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (sigismember(&pending, s) == 1) return true;
        return false;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
};

}  // namespace

ImageCommands add_image_commands(CLI::App& app, Options& options, ImageOptions& image) {
    ImageCommands commands;
    commands.image = app.add_subcommand("image", "a drive's sectors to and from a raw image or a fixed VHD");
    // Exactly one of export and import must be given, which lets both bind their arguments to the
    // same `options` and `image`.
    commands.image->require_subcommand(1);
    commands.export_image =
        commands.image->add_subcommand("export", "write the drive's sectors to a raw image or a fixed VHD");
    commands.import_image =
        commands.image->add_subcommand("import", "write the sectors of a raw image or a fixed VHD onto the drive");
    for (CLI::App* command : {commands.export_image, commands.import_image}) {
        command
            ->add_option("file", image.file,
                         command == commands.export_image ? "the image (- for standard output)" : "the image")
            ->required();
        command->add_option("--drive", options.drive, "the drive, 0 or 1 (default 0)")->check(CLI::Range(0, 1));
        // Later code tests for just one of the two names and takes everything else as the other,
        // so a new format needs more than a new entry here.
        command->add_option("--format", image.format, "raw or vhd (default raw)")->check(CLI::IsMember({"raw", "vhd"}));
        command->add_option("--mapfile", image.mapfile,
                            command == commands.export_image
                                ? "write a ddrescue mapfile: - for each sector that could not be read"
                                : "write a ddrescue mapfile: - for each sector left out");
    }
    commands.import_image->add_flag("--partial", image.partial,
                                    "take a file smaller than the drive; the sectors after it stay as they are");
    commands.import_image->add_flag("--skip-bad", image.skip_bad,
                                    "leave out the sectors the drive cannot hold, and list them");
    return commands;
}

int run_image_export(const Options& o, const ImageOptions& image) {
    std::string error;
    auto m = open_drive(o, error);
    if (!m) return fail(error);
    const std::string drive_name = "drive " + std::to_string(o.drive);
    DriveSectors drive(m->config(), o.drive, m->media(o.drive));
    // Must come before anything that uses the sector count: the track buffer, the total and the
    // loops below all depend on it.
    if (!drive.measure(error)) return fail("cannot export " + drive_name + ": " + error);
    if (!mapfile_fits(image, error)) return fail(error);

    const std::vector<FileId> machine_files = machine_file_ids(m->dir());
    std::unique_ptr<OutputFile> out = open_output(image.file, machine_files, error);
    if (!out) return fail(error);
    std::unique_ptr<OutputFile> map;
    if (!image.mapfile.empty() && !(map = open_output(image.mapfile, machine_files, error))) return fail(error);
    sim::FileSizeSignalIgnored file_size_signal;

    std::vector<char> status;
    status.reserve(drive.total_sectors());
    std::vector<std::uint8_t> track(static_cast<std::size_t>(drive.sectors()) * SECTOR_BYTES);
    std::uint64_t bad = 0;
    std::uint64_t corrected = 0;
    for (int c = 0; c < drive.cylinders(); ++c) {
        for (int h = 0; h < drive.heads(); ++h) {
            for (int s = 1; s <= drive.sectors(); ++s) {
                // Sector s lands at (s - 1) x 512 in the track buffer, so sector 3 starts at byte
                // 1024. An unreadable sector is filled with zeros by read(), which keeps every
                // later sector at its proper offset in the image.
                const SectorRead read = drive.read(c, h, s, track.data() + (s - 1) * SECTOR_BYTES);
                // One entry a sector, in the same order as the image, which is the form
                // write_mapfile() takes.
                status.push_back(readable(read) ? '+' : '-');
                bad += !readable(read);
                corrected += read == SectorRead::Corrected;
            }
            if (!out->write(track.data(), track.size(), error)) return fail(error);
        }
    }
    const std::uint64_t data_bytes = drive.total_sectors() * SECTOR_BYTES;
    if (image.format == "vhd") {
        // The footer follows the last data byte, so it can only be written after the loop; the
        // geometry recorded in it is the drive's measured one.
        const VhdFooter footer = fixed_vhd_footer(data_bytes, {drive.cylinders(), drive.heads(), drive.sectors()},
                                                  std::time(nullptr), new_unique_id());
        if (!out->write(footer.data(), footer.size(), error)) return fail(error);
    }
    if (map) {
        const std::string text = write_mapfile(status, command_line(o, image, m->dir(), "export"), utc_now());
        if (!map->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error)) return fail(error);
    }
    // Nothing is committed until every write to both outputs has succeeded. The image goes first,
    // and the mapfile is not committed if that fails.
    if (!out->commit(error) || (map && !map->commit(error))) return fail(error);

    const nlohmann::json summary = {{"file", image.file},
                                    {"format", image.format},
                                    {"drive", o.drive},
                                    {"cylinders", drive.cylinders()},
                                    {"heads", drive.heads()},
                                    {"sectors_per_track", drive.sectors()},
                                    {"sectors_written", drive.total_sectors()},
                                    {"bad", bad},
                                    {"corrected", corrected}};
    // With the image on standard output, the summary goes to standard error so that it does not
    // end up among the image's bytes.
    report(out->to_standard_output() ? stderr : stdout, o, summary,
           drive_name + " (" + geometry_text(drive) + ") exported to " + out->name() + " as a " +
               (image.format == "vhd" ? "fixed VHD" : "raw image") + ": " + std::to_string(drive.total_sectors()) +
               " sectors, " + std::to_string(bad) + " unreadable (zeros), " + std::to_string(corrected) + " corrected");
    return 0;
}

namespace {

// The bytes of data in the image open at `fd` (a raw image all of it, a
// VHD what lies before its footer), and a hint for a raw image that ends
// with a VHD footer.
bool data_size(int fd, std::uint64_t file_bytes, const std::string& format, std::uint64_t& data_bytes,
               std::string& hint, std::string& error) {
    VhdFooter last{};
    // The size is tested first because the offset is an unsigned difference: for a file shorter
    // than a footer it would wrap to a huge number.
    const bool footed =
        file_bytes >= VHD_FOOTER_BYTES && read_exactly(fd, last.data(), last.size(), file_bytes - VHD_FOOTER_BYTES);
    data_bytes = file_bytes;
    if (format == "raw") {
        // A raw file is taken whole, footer included. The hint is no error in itself and is shown
        // only if size_fits() then refuses the size.
        if (footed && has_vhd_cookie(last)) hint = "; it ends with a VHD footer: --format vhd";
        return true;
    }
    if (!footed) {
        error = "it is too short for a VHD (" + bytes_text(file_bytes) + ")";
        return false;
    }
    return read_fixed_vhd_footer(last, file_bytes, data_bytes, error);
}

// A larger file is refused even with --partial. A fixed VHD given as raw is such a case: its
// footer adds 512 bytes, which passes the whole-sector test, and the size message then carries the
// hint. An empty file passes with --partial and covers no sector.
bool size_fits(std::uint64_t data_bytes, const DriveSectors& drive, const std::string& drive_name, bool partial,
               const std::string& hint, std::string& error) {
    const std::uint64_t drive_bytes = drive.total_sectors() * SECTOR_BYTES;
    if (data_bytes % SECTOR_BYTES != 0) {
        error = "it holds " + bytes_text(data_bytes) + ", not a whole number of 512-byte sectors";
        return false;
    }
    if (data_bytes == drive_bytes || (data_bytes < drive_bytes && partial)) return true;
    error = "its size is not the drive's: it holds " + bytes_text(data_bytes) + ", " + drive_name + " holds " +
            bytes_text(drive_bytes) + " (" + geometry_text(drive) + ")" +
            (data_bytes > drive_bytes ? "" : "; --partial takes a smaller file") + hint;
    return false;
}

// What becomes of each sector the file covers: imported ('+'), or left out
// ('-') where the drive cannot hold it.
struct ImportPlan {
    // One entry for each sector the file covers, not for each sector of the drive, so with
    // --partial it may be shorter. Its length is what the rest of the import takes as the amount
    // to copy.
    std::vector<char> status;
    nlohmann::json skipped = nlohmann::json::array();
    // The same sectors as `skipped`, one line each, for output that is not JSON.
    std::string skipped_text;
    std::uint64_t corrected = 0;  // imported onto a burst the ECC corrects
};

// Asks hold() whether data written to each place would read back. That does not depend on the
// file's contents, so planning needs only the number of sectors covered. Without `skip_bad` the
// first bad sector ends it and the plan stays half filled, which is why the caller must drop it on
// false.
bool plan_import(const DriveSectors& drive, std::uint64_t covered, bool skip_bad, ImportPlan& plan,
                 std::string& error) {
    plan.status.assign(covered, '+');
    for (std::uint64_t i = 0; i < covered; ++i) {
        const Place p = place_of(drive, i);
        const SectorRead held = drive.hold(p.cylinder, p.head, p.sector);
        plan.corrected += held == SectorRead::Corrected;
        if (readable(held)) continue;
        if (!skip_bad) {
            // Logical order is also file order, so the offset is the index times 512: logical
            // sector 40 is at byte 20480.
            error = place_text(p) + " (byte " + std::to_string(i * SECTOR_BYTES) +
                    " of the file) cannot hold data: " + reason(held) + " (--skip-bad leaves such sectors out)";
            return false;
        }
        plan.status[i] = '-';
        plan.skipped.push_back({{"cylinder", p.cylinder},
                                {"head", p.head},
                                {"sector", p.sector},
                                {"logical_sector", i},
                                {"reason", reason(held)}});
        plan.skipped_text +=
            "skipped " + place_text(p) + " (logical sector " + std::to_string(i) + "): " + reason(held) + "\n";
    }
    return true;
}

// The file's sectors a track at a time, each with its check bytes and the
// slot it goes to.
class TrackSource {
public:
    // Keeps references to the name, drive, media and plan, so all four must outlive it. The drive
    // must be measured and the plan complete, as the buffer sizes and tracks() come from them.
    TrackSource(int fd, const std::string& name, const DriveSectors& drive, const sim::MediaImage& media,
                const ImportPlan& plan)
        : fd_(fd),
          name_(name),
          drive_(drive),
          media_(media),
          plan_(plan),
          sectors_(static_cast<std::uint64_t>(drive.sectors())),
          buffer_(sectors_ * SECTOR_BYTES),
          checks_(sectors_) {}

    // Rounds up, so a last track that is only partly covered counts. 40 sectors at 17 a track give
    // (40 + 16) / 17 = 3 tracks, and none gives 0.
    std::uint64_t tracks() const { return (plan_.status.size() + sectors_ - 1) / sectors_; }
    Place place(std::uint64_t track) const { return place_of(drive_, track * sectors_); }
    // The entries point into buffer_ and checks_, which the next take() overwrites, so they must
    // be written before it is called.
    const std::vector<sim::MediaImage::SlotContent>& contents() const { return contents_; }

    // Reads the track's sectors from the file; `changes` tells whether any
    // differs from what the track holds.
    bool take(std::uint64_t track, bool& changes, std::string& error) {
        const std::uint64_t first = track * sectors_;
        // The last track may be covered in part: of 40 sectors at 17 a track, track 2 starts at 34
        // and takes 6.
        const std::uint64_t count = std::min(sectors_, plan_.status.size() - first);
        if (!read_exactly(fd_, buffer_.data(), count * SECTOR_BYTES, first * SECTOR_BYTES)) {
            error = "cannot read " + name_ + " at byte " + std::to_string(first * SECTOR_BYTES) + ": " +
                    std::strerror(errno);
            return false;
        }
        const Place p = place(track);
        const sim::TrackView view = media_.track(p.cylinder, p.head);
        contents_.clear();
        changes = false;
        for (std::uint64_t k = 0; k < count; ++k) {
            // A sector left out gets no entry in contents_, so it is neither compared nor handed
            // over for writing.
            if (plan_.status[first + k] != '+') continue;
            // The slot is there: a '+' means hold() has already found it by the same search. File
            // sector k of the track goes to the slot numbered k + 1, wherever interleave put it.
            const int slot = DriveSectors::slot_of(view, static_cast<int>(k) + 1);
            const std::uint8_t* data = buffer_.data() + k * SECTOR_BYTES;
            checks_[k] = ecc::compute_check(data);
            // Check bytes are compared too, so a sector whose data match but whose stored check
            // bytes differ still marks its track as changed.
            changes = changes || std::memcmp(view.data(slot), data, SECTOR_BYTES) != 0 ||
                      std::memcmp(view.check(slot), checks_[k].data(), ecc::CHECK_BYTES) != 0;
            // Equal sectors are added as well, so a changed track is given all its imported
            // sectors in one call.
            contents_.push_back({slot, data, checks_[k].data()});
        }
        return true;
    }

private:
    int fd_;
    const std::string& name_;
    const DriveSectors& drive_;
    const sim::MediaImage& media_;
    const ImportPlan& plan_;
    // Must stay declared before buffer_ and checks_: members are initialised in order of
    // declaration, and both sizes are taken from it.
    std::uint64_t sectors_;
    std::vector<std::uint8_t> buffer_;
    std::vector<ecc::CheckBytes> checks_;
    std::vector<sim::MediaImage::SlotContent> contents_;
};

// Takes the disk's room for the records of every track to be changed.
bool reserve_changed(sim::MediaImage& media, const std::vector<bool>& changed, std::string& error) {
    for (std::size_t t = 0; t < changed.size();) {
        std::size_t end = t;
        while (end < changed.size() && changed[end]) ++end;
        // Neighbouring changed tracks are reserved as one run. For no, yes, yes, no, yes this asks
        // for 2 records from track 1 and 1 record from track 4. Unchanged tracks give an empty run
        // and are passed over.
        if (end > t && !media.reserve_records(t, end - t)) {
            error = "no room for it beside the machine (" + sim::write_failure(errno) + ")";
            return false;
        }
        // The entry at `end` is either past the list or known to be unchanged, so it need not be
        // looked at again.
        t = end + 1;
    }
    return true;
}

}  // namespace

int run_image_import(const Options& o, const ImageOptions& image) {
    if (image.file == "-")
        return fail("image import reads a file, not standard input: its size must be known before anything is written" +
                    std::string(NOTHING_IMPORTED));
    std::string error;
    auto m = open_drive(o, error);
    if (!m) return fail(error);
    const std::string drive_name = "drive " + std::to_string(o.drive);
    // For failures before the first write only, since it ends by saying that nothing was imported.
    // After that point the code calls fail() directly.
    auto refuse = [&](const std::string& why) {
        return fail("cannot import " + image.file + " onto " + drive_name + ": " + why + NOTHING_IMPORTED);
    };
    if (!mapfile_fits(image, error)) return refuse(error);
    const std::vector<FileId> machine_files = machine_file_ids(m->dir());
    std::uint64_t file_bytes = 0;
    const FileDescriptor in(open_input(image.file, machine_files, file_bytes, error));
    if (in.get() < 0) return refuse(error);
    std::uint64_t data_bytes = 0;
    std::string hint;
    if (!data_size(in.get(), file_bytes, image.format, data_bytes, hint, error)) return refuse(error);

    sim::MediaImage& media = m->media(o.drive);
    DriveSectors drive(m->config(), o.drive, media);
    // measure() runs first, as size_fits() compares with a total that is 0 until the sectors are
    // counted.
    if (!drive.measure(error) || !size_fits(data_bytes, drive, drive_name, image.partial, hint, error))
        return refuse(error);
    ImportPlan plan;
    // The division leaves no remainder, because size_fits() has refused a size that is not a whole
    // number of sectors.
    if (!plan_import(drive, data_bytes / SECTOR_BYTES, image.skip_bad, plan, error)) return refuse(error);
    // The whole file read, and the tracks it changes found, before the
    // first write.
    TrackSource source(in.get(), image.file, drive, media, plan);
    std::vector<bool> changed(source.tracks(), false);
    for (std::uint64_t t = 0; t < source.tracks(); ++t) {
        bool changes = false;
        if (!source.take(t, changes, error)) return refuse(error);
        changed[t] = changes;
    }
    std::unique_ptr<OutputFile> map;
    if (!image.mapfile.empty()) {
        sim::FileSizeSignalIgnored file_size_signal;
        // The plan already fixes the mapfile's content, so it is written now, while a failure can
        // still stop the import with the drive untouched. It is committed only after the last
        // track.
        const std::string text = write_mapfile(plan.status, command_line(o, image, m->dir(), "import"), utc_now());
        map = open_output(image.mapfile, machine_files, error);
        if (!map || !map->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error))
            return refuse(error);
    }
    // Comes before the write loop so that a full disk is met here and not halfway through the
    // tracks.
    if (!reserve_changed(media, changed, error)) return refuse(error);

    std::uint64_t tracks_changed = 0;
    {
        // Lives only for this block, so signals work as usual again before the mapfile is
        // committed and the summary printed.
        const TerminationHeld held;
        for (std::uint64_t t = 0; t < source.tracks(); ++t) {
            // A skipped track already holds the sectors it would be given, so the account of
            // progress in `rest` stays true for it.
            if (!changed[t]) continue;
            const Place p = source.place(t);
            const std::string rest = "; the tracks before cylinder " + std::to_string(p.cylinder) + " head " +
                                     std::to_string(p.head) +
                                     " hold the file's sectors, that one and those after it are as they were";
            // Looked at before each changed track, never within one. A signal that comes during
            // the last write finds no further check and the import finishes.
            if (held.arrived()) return fail("stopped by a signal" + rest);
            bool changes = false;
            // The source holds one track at a time, so the file is read again here. This read can
            // still fail after the first pass succeeded, and by then earlier tracks may have been
            // written.
            if (!source.take(t, changes, error)) return fail(error + rest);
            if (!media.write_slots(p.cylinder, p.head, source.contents()))
                return fail("cannot write the media image of " + drive_name + rest);
            ++tracks_changed;
        }
    }
    if (map && !map->commit(error)) return fail(error + " (the import itself is done)");

    // Counts the covered sectors that were not left out, whether or not their tracks needed
    // writing. With 40 covered and 2 skipped it is 38, even if tracks_changed is 0.
    const std::uint64_t written = plan.status.size() - plan.skipped.size();
    const nlohmann::json summary = {{"file", image.file},
                                    {"format", image.format},
                                    {"drive", o.drive},
                                    {"cylinders", drive.cylinders()},
                                    {"heads", drive.heads()},
                                    {"sectors_per_track", drive.sectors()},
                                    {"sectors_written", written},
                                    {"bad", plan.skipped.size()},
                                    {"corrected", plan.corrected},
                                    {"tracks_changed", tracks_changed},
                                    {"skipped", plan.skipped}};
    // JSON output carries the same list under "skipped", so the plain lines are printed only
    // without it.
    if (!o.json) std::fputs(plan.skipped_text.c_str(), stdout);
    report(stdout, o, summary,
           image.file + " imported onto " + drive_name + " (" + geometry_text(drive) + "): " + std::to_string(written) +
               " sectors written, " + std::to_string(plan.skipped.size()) + " skipped, " +
               std::to_string(plan.corrected) + " on correctable defects");
    return 0;
}

}  // namespace cv4900_sim
