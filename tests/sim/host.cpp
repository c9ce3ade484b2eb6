// SPDX-License-Identifier: MIT
#include "tests/sim/host.h"

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace sim_test {

// Runs commands on a simulated machine through its ATA ports, the way a polling host program
// would. Most commands take one path: load puts the address and count in the registers, command
// writes the opcode and polls, data moves through 0x1F0 in blocks of 256 words, and status is read
// before error once busy clears. The ESDI and single-block helpers skip load, so they act on the
// drive and registers as last written. Waits that run out fail the test without stopping it.
void make_machine(const std::string& dir, const std::vector<std::string>& options) {
    test_support::make_machine(dir, options);
}

// A failed open marks the test failed but still returns the null pointer, so a caller has to check
// it before use.
std::unique_ptr<sim::Machine> open_machine(const std::string& dir) {
    std::string error;
    auto m = sim::Machine::open(dir, "sim_tests", sim::Machine::WhenMissing::Fail, error);
    EXPECT_TRUE(m) << error;
    return m;
}

void Host::load(int cylinder, int head, int sector, int count) {
    // Bit 4 selects the drive and the low four bits the head: drive 1, head 3 gives 0xB3.
    m_.out(0x1F6, static_cast<std::uint8_t>(0xA0 | (drive << 4) | (head & 0x0F)));
    m_.out(0x1F4, static_cast<std::uint8_t>(cylinder & 0xFF));
    m_.out(0x1F5, static_cast<std::uint8_t>(cylinder >> 8));
    m_.out(0x1F3, static_cast<std::uint8_t>(sector));
    // The register holds eight bits, so a count of 256 goes out as 0, which ATA reads as 256.
    m_.out(0x1F2, static_cast<std::uint8_t>(count));
    m_.out(0x1F1, 0);
}

int Host::command(std::uint8_t opcode) {
    m_.out(0x1F7, opcode);
    int polls = 0;
    for (;;) {
        const std::uint8_t s = m_.in(0x1F7);
        if ((s & 0x80) == 0 || (s & 0x08) != 0) return polls;
        ++polls;
    }
}

// The limit on polls turns a board that never finishes into a test failure instead of a hang.
void Host::wait_not_busy() {
    for (long i = 0; i < 100000000L; ++i)
        if ((m_.in(0x1F7) & 0x80) == 0) return;
    ADD_FAILURE() << "the board stayed busy";
}

bool Host::wait_drq() {
    for (long i = 0; i < 100000000L; ++i) {
        const std::uint8_t s = m_.in(0x1F7);
        // DRQ is tested before busy, because a block that is ready shows DRQ with busy clear,
        // which the next test would take for the end of the command.
        if (s & 0x08) return true;
        if ((s & 0x80) == 0) return false;
    }
    ADD_FAILURE() << "the board never raised DRQ";
    return false;
}

Result Host::read(std::uint8_t opcode, int cylinder, int head, int sector, int count, std::vector<std::uint8_t>& data) {
    Result r;
    load(cylinder, head, sector, count);
    r.polls = command(opcode);
    // Bit 0 only tells retries from no retries, so the mask takes 0x22 and 0x23 alike. A long
    // block is 512 data bytes and 7 check bytes.
    const bool long_read = (opcode & 0xFE) == 0x22;
    const int block_bytes = long_read ? 519 : 512;
    // Sized for the whole request up front, so blocks after an early stop read as zeros.
    data.assign(static_cast<std::size_t>(block_bytes) * count, 0);
    blocks_with_drq = 0;
    for (int i = 0; i < count; ++i) {
        if (!wait_drq()) break;
        ++blocks_with_drq;
        std::uint8_t* p = data.data() + static_cast<std::size_t>(i) * block_bytes;
        std::uint16_t words[256];
        m_.in_words(0x1F0, words, 256);
        for (int w = 0; w < 256; ++w) {
            p[2 * w] = static_cast<std::uint8_t>(words[w] & 0xFF);
            p[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
        }
        if (long_read) {
            EXPECT_TRUE(m_.in(0x1F7) & 0x08) << "no DRQ for the check bytes";
            // The check bytes follow the words through the same port, but one byte at a time.
            for (int b = 0; b < 7; ++b) p[512 + b] = m_.in(0x1F0);
        }
        wait_not_busy();
        // Bit 0 is error and bit 2 corrected data. Either ends the transfer here, with this block
        // already counted.
        if (m_.in(0x1F7) & 0x05) break;
    }
    wait_not_busy();
    r.status = m_.in(0x1F7);
    r.error = m_.in(0x1F1);
    return r;
}

// The mirror of read. The caller's data must cover every block asked for: two long sectors need
// 1038 bytes.
Result Host::write(std::uint8_t opcode, int cylinder, int head, int sector, int count,
                   const std::vector<std::uint8_t>& data) {
    Result r;
    load(cylinder, head, sector, count);
    r.polls = command(opcode);
    const bool long_write = (opcode & 0xFE) == 0x32;
    const int block_bytes = long_write ? 519 : 512;
    blocks_with_drq = 0;
    for (int i = 0; i < count; ++i) {
        if (!wait_drq()) break;
        ++blocks_with_drq;
        const std::uint8_t* p = data.data() + static_cast<std::size_t>(i) * block_bytes;
        std::uint16_t words[256];
        for (int w = 0; w < 256; ++w) words[w] = static_cast<std::uint16_t>(p[2 * w] | (p[2 * w + 1] << 8));
        m_.out_words(0x1F0, words, 256);
        if (long_write) {
            EXPECT_TRUE(m_.in(0x1F7) & 0x08) << "no DRQ for the check bytes";
            for (int b = 0; b < 7; ++b) m_.out(0x1F0, p[512 + b]);
        }
        wait_not_busy();
        if (m_.in(0x1F7) & 0x05) break;
    }
    wait_not_busy();
    r.status = m_.in(0x1F7);
    r.error = m_.in(0x1F1);
    return r;
}

// For commands without a data phase; if the opcode raises DRQ, its block is left untransferred.
Result Host::simple(std::uint8_t opcode, int cylinder, int head, int sector, int count) {
    Result r;
    load(cylinder, head, sector, count);
    r.polls = command(opcode);
    wait_not_busy();
    r.status = m_.in(0x1F7);
    r.error = m_.in(0x1F1);
    return r;
}

Result Host::format(int cylinder, int head, const std::vector<std::pair<int, int>>& slots) {
    // The table has room for 256 pairs, which is the most slots a caller may pass. With 17 slots,
    // bytes 0 to 33 are filled and the rest stay 0xFF.
    std::vector<std::uint8_t> table(512, 0xFF);
    for (std::size_t k = 0; k < slots.size(); ++k) {
        table[2 * k] = static_cast<std::uint8_t>(slots[k].first);
        table[2 * k + 1] = static_cast<std::uint8_t>(slots[k].second);
    }
    Result r;
    load(cylinder, head, 0, static_cast<int>(slots.size()));
    r.polls = command(0x50);
    EXPECT_TRUE(wait_drq()) << "no DRQ for the format table";
    std::uint16_t words[256];
    for (int w = 0; w < 256; ++w) words[w] = static_cast<std::uint16_t>(table[2 * w] | (table[2 * w + 1] << 8));
    m_.out_words(0x1F0, words, 256);
    wait_not_busy();
    r.status = m_.in(0x1F7);
    r.error = m_.in(0x1F1);
    return r;
}

// The word goes out in the two cylinder registers and the answer comes back in them, so a cylinder
// loaded earlier is lost.
std::uint16_t Host::esdi(std::uint16_t word, std::uint8_t* status_out) {
    m_.out(0x1F4, static_cast<std::uint8_t>(word & 0xFF));
    m_.out(0x1F5, static_cast<std::uint8_t>(word >> 8));
    m_.out(0x1F7, 0xE0);
    wait_not_busy();
    if (status_out != nullptr) *status_out = m_.in(0x1F7);
    return static_cast<std::uint16_t>(m_.in(0x1F4) | (m_.in(0x1F5) << 8));
}

std::vector<std::uint8_t> Host::read_block(std::uint8_t opcode) {
    m_.out(0x1F7, opcode);
    std::vector<std::uint8_t> block(512, 0);
    if (!wait_drq()) {
        ADD_FAILURE() << "no DRQ";
        return block;
    }
    std::uint16_t words[256];
    m_.in_words(0x1F0, words, 256);
    for (int w = 0; w < 256; ++w) {
        block[2 * w] = static_cast<std::uint8_t>(words[w] & 0xFF);
        block[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
    }
    wait_not_busy();
    return block;
}

// The block must hold at least 512 bytes; the words are built low byte first.
void Host::write_block(std::uint8_t opcode, const std::vector<std::uint8_t>& block) {
    m_.out(0x1F7, opcode);
    if (!wait_drq()) {
        ADD_FAILURE() << "no DRQ";
        return;
    }
    std::uint16_t words[256];
    for (int w = 0; w < 256; ++w) words[w] = static_cast<std::uint16_t>(block[2 * w] | (block[2 * w + 1] << 8));
    m_.out_words(0x1F0, words, 256);
    wait_not_busy();
}

void Host::reset() {
    // Bit 2 holds the board in reset and the second write releases it. Bit 1 stays set in both,
    // which keeps interrupts off. Nothing here waits for the board to become ready.
    m_.out(0x3F6, 0x0F);
    m_.out(0x3F6, 0x0B);
}

}  // namespace sim_test
