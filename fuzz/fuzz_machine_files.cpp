// SPDX-License-Identifier: MIT
// Damaged machine files: machine.toml text and the media image.
//
// The low two bits of the first byte pick what the rest is:
//   0     machine.toml: read it and check its values; a description that
//         passes is written back and read again, and must read the same
//   1, 3  the media image of a 2-cylinder, 2-head drive: the bytes are the
//         start of the file (header, then the first track records); with 3
//         the file is cut where the bytes end, with 1 it is made the size
//         the drive needs
//   2     board.state: a sound header, then the bytes as the saved state
// After an image or a state the machine is opened and, when it opens, the
// data port is read and written and every sector is read, verified, read
// long, written and corrected through the ports.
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
#include "platform/sim/cmos.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/media_image.h"

namespace {

std::string dir;
constexpr int CYLINDERS = 2;
constexpr int HEADS = 2;

void set_up_once() {
    char pattern[] = "/tmp/cv4900-fuzz-files-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = std::string(pattern) + "/machine";
    sim::MachineConfig config;
    config.cylinders = CYLINDERS;
    config.heads = HEADS;
    config.defects.clear();
    std::string error;
    sim::MachineLock lock;
    if (!lock.acquire(dir, "fuzz_machine_files", error) || !sim::create_machine(dir, config, error)) {
        std::fprintf(stderr, "fuzz_machine_files: %s\n", error.c_str());
        std::abort();
    }
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool same_config(const sim::MachineConfig& a, const sim::MachineConfig& b) {
    if (a.cylinders != b.cylinders || a.heads != b.heads || a.rpm != b.rpm || a.bytes_per_track != b.bytes_per_track ||
        a.factory_sectors != b.factory_sectors || a.chip != b.chip || a.ecc_span != b.ecc_span ||
        a.retries != b.retries || a.seed != b.seed || a.defects.size() != b.defects.size())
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

void command(sim::Machine& m, int cylinder, int head, int sector, std::uint8_t opcode) {
    wait_not_busy(m);
    m.out(0x1F6, static_cast<std::uint8_t>(0xA0 | head));
    m.out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
    m.out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
    m.out(0x1F3, static_cast<std::uint8_t>(sector));
    m.out(0x1F2, 1);
    m.out(0x1F7, opcode);
}

void exercise_drive(sim::Machine& m) {
    std::uint16_t words[512] = {};
    // Whatever transfer the saved state was in the middle of.
    for (int i = 0; i < 1200; ++i) m.in(0x1F0);
    for (int i = 0; i < 1200; ++i) m.out(0x1F0, 0x4D);
    m.in_words(0x1F0, words, 512);
    m.out_words(0x1F0, words, 512);
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            for (int s = 0; s <= sim::MAX_SLOTS; ++s) {
                command(m, c, h, s, 0x20);  // read
                if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 256);
                command(m, c, h, s, 0x40);  // verify
                command(m, c, h, s, 0x22);  // read long
                if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 259);
            }
            command(m, c, h, 1, 0x30);  // write
            if (wait_not_busy(m) & 0x08) m.out_words(0x1F0, words, 256);
            command(m, c, h, 1, 0x08);  // correct
            if (wait_not_busy(m) & 0x08) m.in_words(0x1F0, words, 8);
        }
    wait_not_busy(m);
}

// The input replaces the image from its start, or (mode bit 3) the table
// of tracks of a sound image; it is cut short (bit 1) or padded to the
// size of an image with a table or (bit 2) of one made before it.
void check_media_image(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    const std::string path = dir + "/media.img";
    const std::string keep = dir + "/media.keep";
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

    std::string error;
    {
        std::unique_ptr<sim::Machine> m = sim::Machine::open(dir, "fuzz_machine_files", false, error);
        if (m) exercise_drive(*m);
    }
    std::filesystem::rename(keep, path);
    std::filesystem::remove(dir + "/board.state");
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
    std::string error;
    {
        std::unique_ptr<sim::Machine> m = sim::Machine::open(dir, "fuzz_machine_files", false, error);
        if (m) exercise_drive(*m);
    }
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (dir.empty()) set_up_once();
    if (size == 0) return 0;
    switch (data[0] & 3) {
        case 0: check_config_text(data + 1, size - 1); break;
        case 2: check_board_state(data + 1, size - 1); break;
        default: check_media_image(data[0], data + 1, size - 1); break;
    }
    return 0;
}
