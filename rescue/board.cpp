// SPDX-License-Identifier: MIT
// The board's read-only commands through the ports, every wait bounded.
#include "rescue/board.h"

#include "platform/at_controller.h"
#include "platform/ecc/ecc.h"
#include "platform/platform.h"

namespace rescue {

namespace {

// A wait on the board gives up after this many status reads. A command
// that ends at all ends within a few thousand (a sector retried eight
// times is nine revolutions, about 6000 reads); twenty million are some
// seconds of AT bus time, so only a board that has stopped answering gets
// there.
constexpr std::uint64_t MAX_STATUS_READS = 20'000'000;
constexpr int SECTOR_WORDS = SECTOR_BYTES / 2;

// Ends as soon as BUSY clears, whatever the other bits say. When `met` is false the bound was
// reached, so callers test that before they trust DRQ or ERROR.
platform::PollResult wait_not_busy() {
    return platform::port_poll_until(at::port::STATUS_R, platform::StatusCondition::bits_are(at::status::BUSY, 0),
                                     MAX_STATUS_READS);
}

// ERROR ends the wait as well as DRQ, so a refused command does not run on to the bound. A met
// poll therefore does not prove there is data; callers test DRQ too.
platform::PollResult wait_for_data() {
    return platform::port_poll_until(
        at::port::STATUS_R,
        platform::StatusCondition::bits_are(at::status::BUSY | at::status::DRQ, at::status::DRQ) |
            platform::StatusCondition::bits_are(at::status::BUSY | at::status::ERROR, at::status::ERROR),
        MAX_STATUS_READS);
}

// The low byte of each word comes first on the disk: the word 0x3412 becomes the bytes 0x12, 0x34.
void read_sector_words(std::uint8_t* bytes) {
    std::uint16_t words[SECTOR_WORDS];
    platform::port_in_words(at::port::DATA, words, SECTOR_WORDS);
    for (int i = 0; i < SECTOR_WORDS; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

std::uint8_t with_retries(std::uint8_t opcode, bool retries) {
    return static_cast<std::uint8_t>(retries ? opcode : opcode | at::RETRY_DISABLE);
}

}  // namespace

// Fills the registers only; the command starts when the caller writes the opcode, which has to
// come after this.
void Board::load_task_file(const Chs& at, int count) {
    platform::port_out(at::port::SDH, static_cast<std::uint8_t>(at::SDH_BASE | (drive_ ? at::SDH_DRIVE : 0) |
                                                                (at.head & at::SDH_HEAD_MASK)));
    // 256 does not fit the register and goes out as 0, which the AT task file takes to mean 256
    // sectors.
    platform::port_out(at::port::SECTOR_COUNT, static_cast<std::uint8_t>(count & 0xFF));
    platform::port_out(at::port::SECTOR_NUMBER, static_cast<std::uint8_t>(at.sector));
    platform::port_out(at::port::CYLINDER_LOW, static_cast<std::uint8_t>(at.cylinder & 0xFF));
    // The cylinder is split over two registers: 1000 is 0x3E8, so 0xE8 goes low and 0x03 high.
    platform::port_out(at::port::CYLINDER_HIGH, static_cast<std::uint8_t>((at.cylinder >> 8) & 0xFF));
}

bool Board::select(std::uint8_t& status) {
    platform::port_out(at::port::SDH, static_cast<std::uint8_t>(at::SDH_BASE | (drive_ ? at::SDH_DRIVE : 0)));
    const platform::PollResult poll = wait_not_busy();
    status = poll.status;
    // An idle board is not enough: the drive must also show READY. The caller gets the status
    // either way, for its message.
    return poll.met && (poll.status & at::status::READY) != 0;
}

// Loads no task file, so the command goes to the drive selected last; select must have come before
// it. `words` must have room for a whole sector, 256 words.
bool Board::read_config_block(std::uint16_t* words) {
    counts_.configuration += 1;
    platform::port_out(at::port::COMMAND_W, at::opcode::READ_DRIVE_CONFIG);
    const platform::PollResult poll = wait_for_data();
    if (!poll.met || (poll.status & at::status::DRQ) == 0) return false;
    platform::port_in_words(at::port::DATA, words, SECTOR_WORDS);
    return wait_not_busy().met;
}

bool Board::initialize(const Geometry& geometry) {
    counts_.initialize += 1;
    // The command takes the highest head number, not the number of heads, and the sectors per
    // track in the count register. For 4 heads and 17 sectors, head 3 and count 17 go out.
    load_task_file(Chs{0, geometry.heads - 1, 1}, geometry.sectors);
    platform::port_out(at::port::COMMAND_W, at::opcode::INITIALIZE_DRIVE);
    const platform::PollResult poll = wait_not_busy();
    return poll.met && (poll.status & at::status::ERROR) == 0;
}

// Each sector is waited for, checked and moved before the next, so `good` is also the index of the
// sector where the command ended. Data already moved stays valid in `data` after a later failure.
CommandResult Board::read(const Chs& start, int count, bool retries, std::uint8_t* data) {
    counts_.read += 1;
    load_task_file(start, count);
    platform::port_out(at::port::COMMAND_W, with_retries(at::opcode::READ, retries));
    CommandResult result;
    for (int block = 0; block < count; ++block) {
        const platform::PollResult poll = wait_not_busy();
        result.status = poll.status;
        // The bound was reached, so the other status bits mean nothing and the error register is
        // left unread.
        if (!poll.met) {
            result.no_answer = true;
            return result;
        }
        if ((poll.status & at::status::DRQ) == 0) {
            // Ended: with an error at this sector, or early after a
            // corrected one.
            if (poll.status & at::status::ERROR) {
                result.failed = true;
                result.error = platform::port_in(at::port::ERROR_R);
            }
            return result;
        }
        if (poll.status & at::status::ERROR) {
            // A failing first block is offered all the same; it ends the
            // command once it has moved.
            std::uint8_t discarded[SECTOR_BYTES];
            // The block is drained into a scratch buffer, so `data` holds good sectors only and
            // the board can finish the command.
            read_sector_words(discarded);
            result.failed = true;
            result.error = platform::port_in(at::port::ERROR_R);
            if (!wait_not_busy().met) result.no_answer = true;
            return result;
        }
        read_sector_words(data + static_cast<std::size_t>(block) * SECTOR_BYTES);
        result.good += 1;
    }
    // The last block has moved, but the command is over only when BUSY clears; the next one must
    // not be written before that.
    const platform::PollResult end = wait_not_busy();
    result.status = end.status;
    if (!end.met) result.no_answer = true;
    return result;
}

// The sector moves in two parts, 512 bytes as words and then the check bytes one at a time, so
// `codeword` needs room for both. Data is moved even when ERROR is set, and the result is then
// marked failed.
CommandResult Board::read_long(const Chs& sector, bool retries, std::uint8_t* codeword) {
    counts_.read_long += 1;
    load_task_file(sector, 1);
    platform::port_out(at::port::COMMAND_W, with_retries(at::opcode::READ_LONG, retries));
    CommandResult result;
    platform::PollResult poll = wait_not_busy();
    result.status = poll.status;
    if (!poll.met) {
        result.no_answer = true;
        return result;
    }
    if ((poll.status & at::status::DRQ) == 0) {
        if (poll.status & at::status::ERROR) {
            result.failed = true;
            result.error = platform::port_in(at::port::ERROR_R);
        } else {
            // The board neither gave the sector nor said why.
            result.failed = true;
            // ABORTED is filled in here so that the caller sees a failure with a cause, and not an
            // uncorrectable data error, which would promise a codeword.
            result.error = at::error_bit::ABORTED;
        }
        return result;
    }
    // Kept because `poll` is reused for the check bytes; this first status decides whether the
    // sector counts as good.
    const std::uint8_t status = poll.status;
    read_sector_words(codeword);
    // The check bytes move singly once the board offers them.
    poll = wait_for_data();
    if (!poll.met || (poll.status & at::status::DRQ) == 0) {
        result.failed = true;
        // Either the bound was reached or the board ended the wait with ERROR and no data; only
        // the first counts as no answer.
        result.no_answer = !poll.met;
        result.error = at::error_bit::ABORTED;
        return result;
    }
    for (int i = 0; i < ecc::CHECK_BYTES; ++i) codeword[SECTOR_BYTES + i] = platform::port_in(at::port::DATA);
    if (status & at::status::ERROR) {
        result.failed = true;
        result.error = platform::port_in(at::port::ERROR_R);
    } else {
        result.good = 1;
    }
    if (!wait_not_busy().met) result.no_answer = true;
    return result;
}

// The task file must be loaded already. No sector moves here, so `good` set to 1 just says that
// the command succeeded.
CommandResult Board::issue_without_data(std::uint8_t opcode) {
    platform::port_out(at::port::COMMAND_W, opcode);
    CommandResult result;
    const platform::PollResult poll = wait_not_busy();
    result.status = poll.status;
    if (!poll.met) {
        result.no_answer = true;
    } else if (poll.status & at::status::ERROR) {
        result.failed = true;
        result.error = platform::port_in(at::port::ERROR_R);
    } else {
        result.good = 1;
    }
    return result;
}

CommandResult Board::seek(int cylinder) {
    counts_.seek += 1;
    load_task_file(Chs{cylinder, 0, 1}, 1);
    return issue_without_data(at::opcode::SEEK);
}

CommandResult Board::recalibrate() {
    counts_.recalibrate += 1;
    // The task file is loaded for cylinder 0 mainly to name the drive, whose bit sits in the SDH
    // register.
    load_task_file(Chs{0, 0, 1}, 1);
    return issue_without_data(at::opcode::RECALIBRATE);
}

bool Board::reset(const Geometry& geometry) {
    counts_.resets += 1;
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_ASSERTED);
    // The reset is held for a few bus cycles, as long as some status reads.
    for (int i = 0; i < 8; ++i) platform::port_in(at::port::STATUS_R);
    platform::port_out(at::port::FIXED_DISK_CONTROL, at::control::RESET_RELEASED);
    if (!wait_not_busy().met) return false;
    std::uint8_t status = 0;
    // select comes first, so a drive that is not ready is not sent the geometry. The initialise
    // command is counted as well as the reset.
    return select(status) && initialize(geometry);
}

}  // namespace rescue
