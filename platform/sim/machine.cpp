#include "platform/sim/machine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/sim/track_layout.h"

namespace sim {

namespace {

const char* const CONFIG_FILE = "/machine.toml";
const char* const MEDIA_FILE = "/media.img";
const char* const CMOS_FILE = "/cmos.bin";
const char* const STATE_FILE = "/board.state";
const char* const JOURNAL_FILE = "/journal.bin";

enum class WrongSize {
    Refuse,      // the file holds something worth keeping: stop with an error
    StartAfresh, // volatile content: begin again
};

// Maps a small file of exactly `size` bytes shared; `fresh` tells whether it
// had to be created (or started afresh) and so needs initialising.
void* map_small_file(const std::string& path, std::size_t size, WrongSize wrong_size, bool& fresh, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    fresh = static_cast<std::size_t>(st.st_size) != size;
    if (fresh && st.st_size != 0 && wrong_size == WrongSize::Refuse) {
        error = path + " is damaged (" + std::to_string(st.st_size) + " bytes instead of " + std::to_string(size) + ")";
        close(fd);
        return nullptr;
    }
    if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        error = "cannot size " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return map;
}

// board.state is the board's own file, but a damaged disk or a hand edit
// can leave values no board could hold; trusting them would let a transfer
// run past the sector buffer into the memory beyond it. Such a state counts
// as lost, like any other unreadable volatile state: the board powers on.
// No media operation takes more than a few seconds; a busy phase set to end
// later than that, or never outside a reset, would hold the program for ever.
constexpr std::uint64_t LONGEST_BUSY_NS = 60ULL * 1000000000ULL;

bool busy_phase_ends(const BoardState& s) {
    if (s.phase != Phase::Busy) return true;
    if (s.busy_until_ns == UINT64_MAX) return s.next_step == Step::ResetDone;
    return s.busy_until_ns <= s.clock_ns || s.busy_until_ns - s.clock_ns <= LONGEST_BUSY_NS;
}

// The next media operation starts when the last one has finished; a last
// one that ends far ahead of the clock would keep every later command busy.
bool drive_is_free_soon(const BoardState& s) {
    return s.media_time_ns <= s.clock_ns || s.media_time_ns - s.clock_ns <= LONGEST_BUSY_NS;
}

// A board clock cannot have run for a century (2^62 ns is about 146 years);
// near the end of its range the end times of the next command would wrap.
constexpr std::uint64_t CLOCK_LIMIT_NS = 1ULL << 62;

bool state_is_sound(const BoardState& s) {
    return std::memcmp(s.magic, BOARD_STATE_MAGIC, sizeof BOARD_STATE_MAGIC) == 0 && s.version == BOARD_STATE_VERSION &&
           s.size == sizeof(BoardState) && s.phase <= Phase::DataOut && s.next_step <= Step::ResetDone &&
           s.transfer <= Transfer::ConfigBlock && s.data_len <= sizeof s.buffer && s.data_pos <= s.data_len &&
           s.clock_ns < CLOCK_LIMIT_NS && busy_phase_ends(s) && drive_is_free_soon(s);
}

int factory_sector_bytes(const MachineConfig& config) {
    const int sectors = config.factory_sectors > 0 ? config.factory_sectors : MAX_SLOTS;
    return config.bytes_per_track / sectors;
}

}  // namespace

bool create_machine(const std::string& dir, const MachineConfig& config, std::string& error) {
    std::string problem = validate_machine_config(config);
    if (problem.empty() && config.factory_sectors > 0 &&
        layout::slots_that_fit(config.bytes_per_track, factory_sector_bytes(config)) < config.factory_sectors)
        problem = "the factory format does not fit the track";
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    std::error_code ec;
    std::filesystem::remove(dir + STATE_FILE, ec);
    std::filesystem::remove(dir + JOURNAL_FILE, ec);
    if (!MediaImage::create(dir + MEDIA_FILE, config.cylinders, config.heads, config.factory_sectors,
                            factory_sector_bytes(config), error))
        return false;
    bool fresh = false;
    std::filesystem::remove(dir + CMOS_FILE, ec);
    void* cmos = map_small_file(dir + CMOS_FILE, CMOS_BYTES, WrongSize::Refuse, fresh, error);
    if (cmos == nullptr) return false;
    initial_cmos(static_cast<std::uint8_t*>(cmos));
    msync(cmos, CMOS_BYTES, MS_SYNC);
    munmap(cmos, CMOS_BYTES);
    // machine.toml last: a machine counts as built once it is there.
    return save_machine_config(dir + CONFIG_FILE, config, error);
}

bool check_machine(const std::string& dir, std::string& error) {
    MachineConfig config;
    if (!load_machine_config(dir + CONFIG_FILE, config, error)) return false;
    MediaImage media;
    if (!media.open(dir + MEDIA_FILE, config.cylinders, config.heads, error)) return false;
    std::error_code ec;
    const auto cmos_size = std::filesystem::file_size(dir + CMOS_FILE, ec);
    if (!ec && cmos_size != static_cast<std::uintmax_t>(CMOS_BYTES)) {
        error = dir + CMOS_FILE + " is damaged (" + std::to_string(cmos_size) + " bytes instead of " +
                std::to_string(CMOS_BYTES) + ")";
        return false;
    }
    return true;
}

Machine::~Machine() {
    board_.reset();
    if (state_ != nullptr) munmap(state_, sizeof(BoardState));
    if (cmos_bytes_ != nullptr) munmap(cmos_bytes_, CMOS_BYTES);
}

std::unique_ptr<Machine> Machine::open(const std::string& dir, const char* program_name, bool create_default,
                                       std::string& error) {
    std::unique_ptr<Machine> m(new Machine());
    m->dir_ = dir;
    if (!create_default && !std::filesystem::exists(dir + CONFIG_FILE)) {
        error = "there is no machine in " + dir + " (make one with: cv4900-sim --machine " + dir + " init)";
        return nullptr;
    }
    if (!m->lock_.acquire(dir, program_name, error)) return nullptr;
    if (!std::filesystem::exists(dir + CONFIG_FILE)) {
        if (!create_machine(dir, default_machine_config(), error)) {
            error = "cannot create the default machine in " + dir + ": " + error;
            return nullptr;
        }
    }
    if (!load_machine_config(dir + CONFIG_FILE, m->config_, error)) return nullptr;
    if (!m->media_.open(dir + MEDIA_FILE, m->config_.cylinders, m->config_.heads, error)) return nullptr;

    bool fresh = false;
    m->cmos_bytes_ = static_cast<std::uint8_t*>(map_small_file(dir + CMOS_FILE, CMOS_BYTES, WrongSize::Refuse, fresh, error));
    if (m->cmos_bytes_ == nullptr) return nullptr;
    if (fresh) initial_cmos(m->cmos_bytes_);
    m->cmos_ = std::make_unique<Cmos>(m->cmos_bytes_);

    m->state_ = static_cast<BoardState*>(map_small_file(dir + STATE_FILE, sizeof(BoardState), WrongSize::StartAfresh, fresh, error));
    if (m->state_ == nullptr) return nullptr;
    if (fresh || !state_is_sound(*m->state_)) Board::power_on(*m->state_, m->config_);
    if (m->config_.journal > 0) {
        m->journal_ = CommandJournal::open(dir + JOURNAL_FILE, m->config_.journal, program_name, error);
        if (!m->journal_) return nullptr;
    }
    m->board_.emplace(m->config_, m->media_, *m->state_, m->journal_.get());
    return m;
}

std::uint8_t Machine::in_slow(platform::io_port_t port) {
    switch (port) {
        case 0x1F0: case 0x1F1: case 0x1F2: case 0x1F3: case 0x1F4: case 0x1F5: case 0x1F6:
        case 0x1F8: case 0x1F9: case 0x1FA: case 0x1FB: case 0x1FF:
            return board_->read(port);
        case reg::CMOS_DATA: return cmos_->read_data();
        default: return 0xFF;  // nothing answers
    }
}

void Machine::out(platform::io_port_t port, std::uint8_t value) {
    switch (port) {
        case 0x1F0: case 0x1F1: case 0x1F2: case 0x1F3: case 0x1F4: case 0x1F5: case 0x1F6: case 0x1F7:
        case reg::CONTROL:
            board_->write(port, value);
            return;
        case reg::CMOS_ADDRESS: cmos_->write_address(value); return;
        case reg::CMOS_DATA: cmos_->write_data(value); return;
        default: return;
    }
}

void Machine::in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) {
    if (port == reg::DATA) {
        board_->read_words(dst, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<std::uint16_t>(in(port) | (in(port) << 8));
}

void Machine::out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) {
    if (port == reg::DATA) {
        board_->write_words(src, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out(port, static_cast<std::uint8_t>(src[i] & 0xFF));
        out(port, static_cast<std::uint8_t>(src[i] >> 8));
    }
}

bool Machine::save_config(std::string& error) {
    std::string problem = validate_machine_config(config_);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    if (!save_machine_config(dir_ + CONFIG_FILE, config_, error)) return false;
    board_.reset();
    board_.emplace(config_, media_, *state_, journal_.get());
    return true;
}

bool Machine::power_cycle(std::string& error) {
    board_.reset();
    Board::power_on(*state_, config_);
    board_.emplace(config_, media_, *state_, journal_.get());
    if (msync(state_, sizeof(BoardState), MS_SYNC) != 0) {
        error = std::string("cannot write ") + dir_ + STATE_FILE + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim
