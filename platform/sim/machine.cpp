// SPDX-License-Identifier: MIT
#include "platform/sim/machine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sim/board_state_upgrade.h"

namespace sim {

namespace {

enum class WrongSize {
    Refuse,       // the file holds something worth keeping: stop with an error
    StartAfresh,  // volatile content: begin again
};

// Writes `size` zero bytes from the start of `fd`; on failure errno says
// why (a short write is followed by the one that fails).
bool write_zeros(int fd, std::size_t size) {
    const std::string zeros(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, zeros.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno != EINTR) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
}

// Maps the small file open at `fd` of exactly `size` bytes shared; `fresh`
// tells whether it had to be started afresh and so needs initialising.
// A fresh file is written out in full, so a full disk shows here and not as
// a fault when the mapping is first written.
void* map_open_file(int fd, const std::string& path, std::size_t size, WrongSize wrong_size, bool& fresh,
                    std::string& error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    fresh = static_cast<std::size_t>(st.st_size) != size;
    if (fresh && wrong_size == WrongSize::Refuse) {
        error = path + " is damaged (" + std::to_string(st.st_size) + " bytes instead of " + std::to_string(size) + ")";
        return nullptr;
    }
    if (fresh && (ftruncate(fd, 0) != 0 || !write_zeros(fd, size))) {
        error = "cannot write " + path + ": " + write_failure(errno);
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return map;
}

// map_open_file for the file `name` of the directory; a file that may
// start afresh is made when missing.
void* map_small_file(const MachineDirectory& dir, const char* name, std::size_t size, WrongSize wrong_size, bool& fresh,
                     std::string& error) {
    const int fd = dir.open_file(name, wrong_size == WrongSize::Refuse ? O_RDWR : O_RDWR | O_CREAT, error);
    if (fd < 0) return nullptr;
    void* map = map_open_file(fd, dir.file(name), size, wrong_size, fresh, error);
    close(fd);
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
bool drive_is_free_soon(const BoardState& s, const DriveState& d) {
    return d.media_time_ns <= s.clock_ns || d.media_time_ns - s.clock_ns <= LONGEST_BUSY_NS;
}

// A board clock cannot have run for a century (2^62 ns is about 146 years);
// near the end of its range the end times of the next command would wrap.
constexpr std::uint64_t CLOCK_LIMIT_NS = 1ULL << 62;

bool state_is_sound(const BoardState& s, int drives) {
    bool drives_free_soon = true;
    for (int d = 0; d < drives; ++d) drives_free_soon = drives_free_soon && drive_is_free_soon(s, s.drives[d]);
    return std::memcmp(s.magic, BOARD_STATE_MAGIC, sizeof BOARD_STATE_MAGIC) == 0 && s.version == BOARD_STATE_VERSION &&
           s.size == sizeof(BoardState) && s.phase <= Phase::DataOut && s.next_step <= Step::ResetDone &&
           s.transfer <= Transfer::ConfigBlock && s.data_len <= sizeof s.buffer && s.data_pos <= s.data_len &&
           s.clock_ns < CLOCK_LIMIT_NS && busy_phase_ends(s) && drives_free_soon;
}

}  // namespace

Machine::~Machine() {
    board_.reset();
    if (state_ != nullptr) munmap(state_, sizeof(BoardState));
    if (cmos_bytes_ != nullptr) munmap(cmos_bytes_, CMOS_BYTES);
}

std::unique_ptr<Machine> Machine::open(const std::string& dir, const char* program_name, WhenMissing missing,
                                       std::string& error, bool* in_use) {
    if (in_use != nullptr) *in_use = false;
    FileSizeSignalIgnored file_size_signal;
    std::unique_ptr<Machine> m(new Machine());
    m->dir_ = dir;
    const std::string no_machine =
        "there is no machine in " + dir + " (make one with: cv4900-sim --machine " + dir + " init)";
    const bool create_default = missing == WhenMissing::CreateDefault;
    if (!create_default && !holds_machine(dir)) {
        error = no_machine;
        return nullptr;
    }
    if (!m->lock_.acquire(dir, program_name, error)) {
        if (in_use != nullptr) *in_use = m->lock_.held_elsewhere();
        return nullptr;
    }
    const MachineDirectory& d = m->lock_.directory();
    if (!entry_exists(d, CONFIG_FILE)) {
        if (!create_default) {
            error = no_machine;
            return nullptr;
        }
        if (!create_machine(d, default_machine_config(), error)) {
            error = "cannot create the default machine in " + dir + ": " + error;
            return nullptr;
        }
    }
    if (!read_machine_config(d, m->config_, error)) return nullptr;
    auto open_media = [&](const char* name, MediaImage& media, int cylinders, int heads) {
        const int fd = d.open_file(name, O_RDWR, error);
        if (fd < 0) return false;
        const bool opened = media.open(fd, d.file(name), cylinders, heads, error);
        close(fd);
        return opened;
    };
    for (int drive = 0; drive < drive_count(m->config_); ++drive) {
        const DriveConfig& built = m->config_.drives[static_cast<std::size_t>(drive)];
        if (!open_media(drive == 0 ? MEDIA_FILE : MEDIA1_FILE, m->media_[static_cast<std::size_t>(drive)],
                        built.cylinders, built.heads))
            return nullptr;
    }

    if (!entry_exists(d, CMOS_FILE)) {
        error = d.file(CMOS_FILE) + " is missing (cv4900-sim --machine " + dir +
                " repair writes it anew with the factory settings)";
        return nullptr;
    }
    bool fresh = false;
    m->cmos_bytes_ =
        static_cast<std::uint8_t*>(map_small_file(d, CMOS_FILE, CMOS_BYTES, WrongSize::Refuse, fresh, error));
    if (m->cmos_bytes_ == nullptr) return nullptr;
    m->cmos_ = std::make_unique<Cmos>(m->cmos_bytes_);

    if (!upgrade_board_state_files(d, drive_count(m->config_), error)) return nullptr;
    m->state_ = static_cast<BoardState*>(
        map_small_file(d, STATE_FILE, sizeof(BoardState), WrongSize::StartAfresh, fresh, error));
    if (m->state_ == nullptr) return nullptr;
    if (fresh || !state_is_sound(*m->state_, drive_count(m->config_))) Board::power_on(*m->state_, m->config_);
    if (m->config_.journal > 0) {
        m->journal_ = CommandJournal::open(d, m->config_.journal, program_name, error);
        if (!m->journal_) return nullptr;
    }
    m->make_board();
    m->set_pace(m->config_.timing.pace);
    return m;
}

void Machine::set_pace(double pace, bool (*stop_asked)(), WallClock& clock) {
    board_->set_pacer(nullptr);
    if (pace > 0)
        pacer_.emplace(pace, clock, stop_asked);
    else
        pacer_.reset();
    board_->set_pacer(pacer_ ? &*pacer_ : nullptr);
}

std::uint8_t Machine::in_slow(platform::io_port_t port) {
    switch (port) {
        case at::port::DATA:
        case at::port::ERROR_R:
        case at::port::SECTOR_COUNT:
        case at::port::SECTOR_NUMBER:
        case at::port::CYLINDER_LOW:
        case at::port::CYLINDER_HIGH:
        case at::port::SDH:
        case at::port::XFER_LO:
        case at::port::XFER_HI:
        case at::port::PLO:
        case at::port::GAP:
        case at::port::STAT_6740: return board_->read(port);
        case CMOS_DATA_PORT: return cmos_->read_data();
        default: return 0xFF;  // nothing answers
    }
}

void Machine::out_slow(platform::io_port_t port, std::uint8_t value) {
    switch (port) {
        case at::port::FIXED_DISK_CONTROL: board_->write(port, value); return;
        case CMOS_ADDRESS_PORT: cmos_->write_address(value); return;
        case CMOS_DATA_PORT: cmos_->write_data(value); return;
        default: return;
    }
}

void Machine::in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) {
    if (port == at::port::DATA) {
        board_->read_words(dst, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<std::uint16_t>(in(port) | (in(port) << 8));
}

void Machine::in_word_bytes(platform::io_port_t port, std::uint8_t* dst, std::size_t count) {
    if (port == at::port::DATA) {
        board_->read_word_bytes(dst, count);
        return;
    }
    PortBackend::in_word_bytes(port, dst, count);
}

void Machine::out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) {
    if (port == at::port::DATA) {
        board_->write_words(src, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out(port, static_cast<std::uint8_t>(src[i] & 0xFF));
        out(port, static_cast<std::uint8_t>(src[i] >> 8));
    }
}

bool Machine::holds_file(int fd) const {
    struct stat st {
    }, top{};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && fstat(directory().fd(), &top) == 0 && st.st_dev == top.st_dev && st.st_ino == top.st_ino)
        return true;
    return !directory().entry_for(st).empty();
}

bool Machine::save_config(std::string& error) {
    std::string problem = validate_machine_config(config_);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    if (!lock_.directory().replace_file(CONFIG_FILE, machine_config_text(config_), error)) return false;
    board_.reset();
    make_board();
    return true;
}

bool Machine::power_cycle(std::string& error) {
    board_.reset();
    Board::power_on(*state_, config_);
    make_board();
    if (msync(state_, sizeof(BoardState), MS_SYNC) != 0) {
        error = "cannot write " + lock_.directory().file(STATE_FILE) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim
