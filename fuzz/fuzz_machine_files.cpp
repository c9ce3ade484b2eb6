// SPDX-License-Identifier: MIT
// Damaged machine files: machine.toml text, the media images, the board's
// and the second drive's state, and the command journal.
//
// The low two bits of the first byte pick what the rest is:
//   0     bit 2 clear: machine.toml: read it and check its values; a
//         description that passes is written back and read again, and must
//         read the same
//         bit 2 set: journal.bin: with bit 3 the bytes are the whole file;
//         without, a sound header of a ring the bytes fill (with bit 4 one
//         of the machine's capacity), the bytes giving its counts and then
//         its records. The journal is read as
//         the reports read it (each record as a line and as JSON, the
//         surface map and the histogram built from it) before and after
//         the machine is opened on it and writes to it
//   1, 3  a media image of a 2-cylinder, 2-head drive: the bytes are the
//         start of the file (header, then the first track records); with 3
//         the file is cut where the bytes end, with 1 it is made the size
//         the drive needs; bit 4 picks the second drive's media1.img of a
//         machine with two drives
//   2     bit 2 clear: board.state; set: a board.state of version 1 and
//         the drive1.state beside it of a machine with two drives, to be
//         converted when it opens. Sound headers, then the bytes as the
//         saved states
// After an image or the board's state the machine is opened and, when it
// opens, the data port is read and written and every sector of each drive
// is read, verified, read long, written and corrected through the ports;
// after the journal or the state of version 1, a few sectors of each
// drive are read and verified.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/sim/board_state.h"
#include "platform/sim/board_state_upgrade.h"
#include "platform/sim/cmos.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_view.h"
#include "platform/sim/media_image.h"
#include "tools/cv4900-sim/journal_view.h"
#include "tools/cv4900-sim/surface_map.h"

namespace {

std::string dir;      // a machine of one drive
std::string two_dir;  // and one of two
constexpr int CYLINDERS = 2;
constexpr int HEADS = 2;
// The journal the machines keep, and the most records one made from the
// bytes holds.
constexpr std::uint64_t RING_RECORDS = 64;
constexpr std::uint64_t MOST_RECORDS = 4096;

void make(const std::string& path, int drives) {
    sim::MachineConfig config;
    config.drives[0].cylinders = CYLINDERS;
    config.drives[0].heads = HEADS;
    config.journal = RING_RECORDS;
    if (drives == 2) config.drives.push_back(config.drives[0]);
    std::string error;
    sim::MachineLock lock;
    if (!lock.acquire(path, "fuzz_machine_files", error) || !sim::create_machine(lock.directory(), config, error)) {
        std::fprintf(stderr, "fuzz_machine_files: %s\n", error.c_str());
        std::abort();
    }
}

void set_up_once() {
    char pattern[] = "/tmp/cv4900-fuzz-files-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = std::string(pattern) + "/machine";
    two_dir = std::string(pattern) + "/two";
    make(dir, 1);
    make(two_dir, 2);
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool same_drive(const sim::DriveConfig& a, const sim::DriveConfig& b) {
    if (a.cylinders != b.cylinders || a.heads != b.heads || a.rpm != b.rpm || a.bytes_per_track != b.bytes_per_track ||
        a.factory_sectors != b.factory_sectors || a.defects.size() != b.defects.size())
        return false;
    for (std::size_t i = 0; i < a.defects.size(); ++i) {
        const sim::Defect& x = a.defects[i];
        const sim::Defect& y = b.defects[i];
        if (x.cylinder != y.cylinder || x.head != y.head || x.byte != y.byte || x.bits != y.bits ||
            x.probability != y.probability)
            return false;
    }
    return true;
}

bool same_config(const sim::MachineConfig& a, const sim::MachineConfig& b) {
    if (a.chip != b.chip || a.ecc_span != b.ecc_span || a.retries != b.retries || a.seed != b.seed ||
        a.drives.size() != b.drives.size())
        return false;
    for (std::size_t d = 0; d < a.drives.size(); ++d)
        if (!same_drive(a.drives[d], b.drives[d])) return false;
    return true;
}

void check_config_text(const std::uint8_t* data, std::size_t size) {
    const std::string path = dir + "/fuzz.toml";
    write_file(path, data, size);
    sim::MachineConfig config;
    std::string error;
    if (!sim::load_machine_config(path, config, error)) return;
    if (!sim::validate_machine_config(config).empty()) return;
    sim::MachineConfig again;
    if (!sim::parse_machine_config(sim::machine_config_text(config), "again.toml", again, error)) {
        std::fprintf(stderr, "a saved machine.toml does not read back: %s\n", error.c_str());
        std::abort();
    }
    if (!same_config(config, again)) {
        std::fprintf(stderr, "a saved machine.toml reads back different\n");
        std::abort();
    }
}

int wait_not_busy(sim::Machine& m) {
    std::uint8_t status = 0;
    for (int i = 0; i < 1000000; ++i)
        if (((status = m.in(0x1F7)) & 0x80) == 0) break;
    return status;
}

void command(sim::Machine& m, int drive, int cylinder, int head, int sector, std::uint8_t opcode) {
    wait_not_busy(m);
    m.out(0x1F6, static_cast<std::uint8_t>(0xA0 | drive << 4 | head));
    m.out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
    m.out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
    m.out(0x1F3, static_cast<std::uint8_t>(sector));
    m.out(0x1F2, 1);
    m.out(0x1F7, opcode);
}

// A few commands, enough to make the board record and move between the
// drives.
void exercise_lightly(sim::Machine& m) {
    std::uint16_t words[256] = {};
    for (int d = 0; d < sim::drive_count(m.config()); ++d)
        for (int h = 0; h < HEADS; ++h) {
            command(m, d, 1, h, 1, 0x20);  // read
            if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 256);
            command(m, d, 0, h, 2, 0x40);  // verify
        }
    wait_not_busy(m);
}

void exercise_drive(sim::Machine& m) {
    std::uint16_t words[512] = {};
    // Whatever transfer the saved state was in the middle of.
    for (int i = 0; i < 1200; ++i) m.in(0x1F0);
    for (int i = 0; i < 1200; ++i) m.out(0x1F0, 0x4D);
    m.in_words(0x1F0, words, 512);
    m.out_words(0x1F0, words, 512);
    for (int d = 0; d < sim::drive_count(m.config()); ++d)
        for (int c = 0; c < CYLINDERS; ++c)
            for (int h = 0; h < HEADS; ++h) {
                for (int s = 0; s <= sim::MAX_SLOTS; ++s) {
                    command(m, d, c, h, s, 0x20);  // read
                    if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 256);
                    command(m, d, c, h, s, 0x40);  // verify
                    command(m, d, c, h, s, 0x22);  // read long
                    if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 259);
                }
                command(m, d, c, h, 1, 0x30);  // write
                if (wait_not_busy(m) & 0x08) m.out_words(0x1F0, words, 256);
                command(m, d, c, h, 1, 0x08);  // correct
                if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 8);
            }
    wait_not_busy(m);
}

void open_and_exercise(const std::string& machine, bool lightly = false) {
    std::string error;
    std::unique_ptr<sim::Machine> m =
        sim::Machine::open(machine, "fuzz_machine_files", sim::Machine::WhenMissing::Fail, error);
    if (m && lightly)
        exercise_lightly(*m);
    else if (m)
        exercise_drive(*m);
}

// The input replaces the image from its start, or (mode bit 3) the table
// of tracks of a sound image; it is cut short (bit 1) or padded to the
// size of an image with a table or (bit 2) of one of version 1, without it.
void check_media_image(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    const bool second = (mode & 16) != 0;
    const std::string& machine = second ? two_dir : dir;
    const std::string path = machine + (second ? "/media1.img" : "/media.img");
    const std::string keep = machine + "/media.keep";
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    const bool cut = (mode & 2) != 0;
    const bool in_table = (mode & 8) != 0;
    const off_t table = static_cast<off_t>(sim::table_offset_for(CYLINDERS, HEADS));
    const off_t full = (mode & 4) != 0 ? static_cast<off_t>(sim::records_end_for(CYLINDERS, HEADS))
                                       : static_cast<off_t>(sim::image_bytes(CYLINDERS, HEADS));
    int fd = ::open(path.c_str(), in_table ? O_RDWR : O_RDWR | O_TRUNC);
    if (fd < 0) std::abort();
    const off_t at = in_table ? table : 0;
    if (size > 0 && pwrite(fd, data, size, at) != static_cast<ssize_t>(size)) std::abort();
    const off_t end = at + static_cast<off_t>(size);
    if (!cut && ftruncate(fd, std::max<off_t>(full, end)) != 0) std::abort();
    if (!cut && end > full && ftruncate(fd, full) != 0) std::abort();
    close(fd);

    open_and_exercise(machine);
    std::filesystem::rename(keep, path);
    std::filesystem::remove(machine + "/board.state");
    std::filesystem::remove(machine + "/drive1.state");
    std::filesystem::remove(machine + "/journal.bin");
}

// A board.state of version 1 and its drive1.state: sound headers, then the
// bytes, drive1.state's first.
void check_state_v1(const std::uint8_t* data, std::size_t size) {
    const std::string path = two_dir + "/drive1.state";
    sim::ParkedDriveV1 parked{};
    std::memcpy(parked.magic, sim::PARKED_DRIVE_MAGIC, sizeof parked.magic);
    parked.version = sim::PARKED_DRIVE_V1;
    parked.size = sizeof parked;
    constexpr std::size_t PARKED_HEADER = offsetof(sim::ParkedDriveV1, size) + sizeof parked.size;
    const std::size_t in_parked = std::min(size, sizeof parked - PARKED_HEADER);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&parked) + PARKED_HEADER, data, in_parked);
    write_file(path, reinterpret_cast<const std::uint8_t*>(&parked), sizeof parked);
    sim::BoardStateV1 state{};
    std::memcpy(state.magic, sim::BOARD_STATE_MAGIC, sizeof state.magic);
    state.version = sim::BOARD_STATE_V1;
    state.size = sizeof state;
    constexpr std::size_t HEADER = offsetof(sim::BoardStateV1, clock_ns);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&state) + HEADER, data + in_parked,
                std::min(size - in_parked, sizeof state - HEADER));
    write_file(two_dir + "/board.state", reinterpret_cast<const std::uint8_t*>(&state), sizeof state);
    open_and_exercise(two_dir, true);
    std::filesystem::remove(path);
    std::filesystem::remove(two_dir + "/board.state");
    std::filesystem::remove(two_dir + "/journal.bin");
}

// The journal as the reports read it: every record as a line and as JSON,
// what went unrecorded, and the surface map and histogram of each drive.
void read_as_reports_do(const std::string& machine) {
    sim::JournalReader reader;
    std::string error;
    if (!reader.open(machine, error)) return;
    const cv4900_sim::JournalHistory history = cv4900_sim::history_since(reader, 0);
    std::size_t text = 0;
    for (const cv4900_sim::NumberedRecord& entry : history.records) {
        text += cv4900_sim::record_line(entry.record).size();
        text += cv4900_sim::record_json(entry.number, entry.record).dump().size();
    }
    for (const sim::UnrecordedStretch& stretch : history.unrecorded) text += cv4900_sim::stretch_text(stretch).size();
    text += cv4900_sim::incomplete_note(history.unrecorded).size() +
            cv4900_sim::incomplete_json(history.unrecorded).dump().size();
    const auto view = sim::MachineView::open(machine, error);
    if (!view) return;
    for (int drive = 0; drive < sim::drive_count(view->config()); ++drive) {
        const cv4900_sim::JournalHistory of_drive = cv4900_sim::history_since(reader, 0, drive);
        const cv4900_sim::SurfaceMap map = cv4900_sim::build_surface_map(
            view->config().drives[static_cast<std::size_t>(drive)], view->media(drive), of_drive.records);
        text += map.counts()[0] + cv4900_sim::timing_histogram(of_drive.records)[0];
    }
    if (text == 0) std::fprintf(stderr, "%s", "");
}

void check_journal(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    const std::string path = dir + "/journal.bin";
    if (mode & 8) {
        write_file(path, data, size);
    } else {
        // A ring the bytes fill: its counts, then its records.
        sim::JournalHeader header{};
        constexpr std::size_t COUNTS = sizeof header - offsetof(sim::JournalHeader, written);
        const std::size_t counts = std::min(size, COUNTS);
        // With bit 4, the capacity the machine asks for: the writer goes on
        // in the ring as it is rather than carry it over.
        const std::uint64_t capacity =
            (mode & 16) ? RING_RECORDS
                        : std::clamp<std::uint64_t>((size - counts) / sizeof(sim::JournalRecord), 1, MOST_RECORDS);
        std::string file(sim::JOURNAL_HEADER_BYTES + capacity * sizeof(sim::JournalRecord), '\0');
        std::memcpy(header.magic, sim::JOURNAL_MAGIC, sizeof header.magic);
        header.version = sim::JOURNAL_VERSION;
        header.header_bytes = sim::JOURNAL_HEADER_BYTES;
        header.record_bytes = sizeof(sim::JournalRecord);
        header.capacity = capacity;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offsetof(sim::JournalHeader, written), data, counts);
        std::memcpy(file.data(), &header, sizeof header);
        std::memcpy(file.data() + sim::JOURNAL_HEADER_BYTES, data + counts,
                    std::min(size - counts, file.size() - sim::JOURNAL_HEADER_BYTES));
        write_file(path, reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    }
    read_as_reports_do(dir);
    open_and_exercise(dir, true);
    read_as_reports_do(dir);
    for (const char* name : {"/journal.bin", "/journal.bin.damaged", "/board.state"})
        std::filesystem::remove(dir + name);
}

void check_board_state(const std::uint8_t* data, std::size_t size) {
    const std::string path = dir + "/board.state";
    sim::BoardState state{};
    std::memcpy(state.magic, sim::BOARD_STATE_MAGIC, sizeof state.magic);
    state.version = sim::BOARD_STATE_VERSION;
    state.size = sizeof(sim::BoardState);
    constexpr std::size_t HEADER = offsetof(sim::BoardState, clock_ns);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&state) + HEADER, data, std::min(size, sizeof state - HEADER));
    write_file(path, reinterpret_cast<const std::uint8_t*>(&state), sizeof state);

    const std::string cmos = dir + "/cmos.bin";
    std::FILE* f = std::fopen(cmos.c_str(), "rb");
    std::uint8_t before[sim::CMOS_BYTES] = {};
    if (f == nullptr || std::fread(before, 1, sizeof before, f) != sizeof before) std::abort();
    std::fclose(f);
    open_and_exercise(dir);
    // Nothing the board does reaches the CMOS except through its ports.
    std::uint8_t after[sim::CMOS_BYTES] = {};
    f = std::fopen(cmos.c_str(), "rb");
    if (f == nullptr || std::fread(after, 1, sizeof after, f) != sizeof after) std::abort();
    std::fclose(f);
    if (std::memcmp(before, after, sizeof before) != 0) {
        std::fprintf(stderr, "the board's state reached the CMOS\n");
        std::abort();
    }
    std::filesystem::remove(path);
    std::filesystem::remove(dir + "/journal.bin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (dir.empty()) set_up_once();
    if (size == 0) return 0;
    const bool other = (data[0] & 4) != 0;
    switch (data[0] & 3) {
        case 0:
            if (other)
                check_journal(data[0], data + 1, size - 1);
            else
                check_config_text(data + 1, size - 1);
            break;
        case 2:
            if (other)
                check_state_v1(data + 1, size - 1);
            else
                check_board_state(data + 1, size - 1);
            break;
        default: check_media_image(data[0], data + 1, size - 1); break;
    }
    return 0;
}
