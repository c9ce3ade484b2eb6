// SPDX-License-Identifier: MIT
// The read path: what the drive keeps of the track it is on follows every
// new format, the sector buffer takes a zero sector afresh after anything
// else was put there, and a pass over a recorded drive keeps only the
// records it is near mapped in the process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/host.h"

namespace {

using sim_test::MachineTest;

std::vector<std::uint8_t> pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> data(512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return data;
}

class ReadPath : public MachineTest {
protected:
    void SetUp() override {
        sim_test::make_machine(dir.path(), {"--cylinders", "4", "--heads", "2", "--no-defects"});
        open();
    }
};

TEST_F(ReadPath, AReformattedTrackIsReadByItsNewSlots) {
    std::vector<std::uint8_t> data;
    ASSERT_EQ(host->read(0x20, 1, 0, 5, 1, data).status, 0x50);

    // The same track again, without sector 5 and with sector 9 twice.
    std::vector<std::pair<int, int>> slots;
    for (int s : {1, 2, 3, 4, 9, 6, 7, 8, 9}) slots.emplace_back(0, s);
    ASSERT_EQ(host->format(1, 0, slots).status, 0x50);
    const sim_test::Result missing = host->read(0x20, 1, 0, 5, 1, data);
    EXPECT_EQ(missing.status, 0x51);
    EXPECT_EQ(missing.error, 0x10) << "ID not found";

    EXPECT_EQ(host->read(0x20, 1, 0, 9, 1, data).status, 0x50);
    EXPECT_EQ(host->read(0x20, 1, 0, 36, 1, data).status, 0x51) << "past the slots laid down";

    // And the factory layout back: sector 5 is there again.
    slots.clear();
    for (int s = 1; s <= 36; ++s) slots.emplace_back(0, s);
    ASSERT_EQ(host->format(1, 0, slots).status, 0x50);
    EXPECT_EQ(host->read(0x20, 1, 0, 5, 1, data).status, 0x50);
    EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0));
}

// Every command that puts something else in the sector buffer, between two
// reads of a zero sector: the second one still gives zeros.
TEST_F(ReadPath, AZeroSectorReadsAsZerosWhateverTheBufferHeldBefore) {
    const std::vector<std::uint8_t> zeros(512, 0);
    std::vector<std::uint8_t> data;
    const struct {
        const char* what;
        void (*fill)(sim_test::Host&);
    } cases[] = {
        {"data stack write", [](sim_test::Host& h) { h.write_block(0xE8, pattern(1)); }},
        {"sector write", [](sim_test::Host& h) { ASSERT_EQ(h.write(0x30, 2, 1, 3, 1, pattern(2)).status, 0x50); }},
        {"read of written data",
         [](sim_test::Host& h) {
             std::vector<std::uint8_t> d;
             ASSERT_EQ(h.read(0x20, 2, 1, 3, 1, d).status, 0x50);
         }},
        {"configuration block", [](sim_test::Host& h) { (void)h.read_block(0xEC); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(host->read(0x20, 0, 0, 1, 1, data).status, 0x50) << c.what;
        EXPECT_EQ(data, zeros) << c.what;
        c.fill(*host);
        ASSERT_EQ(host->read(0x20, 0, 0, 2, 1, data).status, 0x50) << c.what;
        EXPECT_EQ(data, zeros) << "after a " << c.what;
    }
    // A long read gives the check bytes of zero data too: zeros.
    ASSERT_EQ(host->read(0x22, 0, 0, 3, 1, data).status, 0x50);
    EXPECT_EQ(data, std::vector<std::uint8_t>(519, 0));
}

// A program's byte buffer takes the words low byte first, at any alignment,
// as a word buffer would hold them.
TEST_F(ReadPath, WordsIntoBytesGiveTheSectorAtAnyAlignment) {
    ASSERT_EQ(host->write(0x30, 2, 0, 8, 1, pattern(4)).status, 0x50);
    host->load(2, 0, 8, 1);
    host->command(0x20);
    ASSERT_TRUE(host->wait_drq());
    std::vector<std::uint8_t> bytes(513);
    machine->in_word_bytes(0x1F0, bytes.data() + 1, 256);
    host->wait_not_busy();
    EXPECT_EQ(host->status(), 0x50);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), pattern(4));
}

// Check bytes that do not fit the data, on a track without defects, are
// still found by the ECC.
TEST_F(ReadPath, StoredBytesThatDoNotFitTheirCheckBytesAreCorrected) {
    std::vector<std::uint8_t> codeword = pattern(5);
    ASSERT_EQ(host->write(0x30, 3, 0, 4, 1, codeword).status, 0x50);
    std::vector<std::uint8_t> long_data;
    ASSERT_EQ(host->read(0x22, 3, 0, 4, 1, long_data).status, 0x50);
    long_data[100] ^= 0x04;  // one bit of the data, written long with the old check bytes
    ASSERT_EQ(host->write(0x32, 3, 0, 4, 1, long_data).status, 0x50);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(host->read(0x20, 3, 0, 4, 1, data).status, 0x54) << "corrected";
    EXPECT_EQ(data, codeword);
}

// The resident kilobytes of this process's mapping of `path`.
long mapped_resident_kib(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool in_image = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        if (line.find(" /") != std::string::npos && line.find('-') < line.find(' ')) {
            in_image = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        } else if (in_image && line.rfind("Rss:", 0) == 0) {
            std::istringstream(line.substr(4)) >> kib;
            in_image = false;
        }
    }
    return kib;
}

// 800 recorded tracks, 15 MB of records: a pass keeps some 5 MB of them.
TEST(ReadPathMemory, APassOverARecordedDriveKeepsOnlyTheRecordsItIsNear) {
    constexpr int CYLINDERS = 50;
    constexpr int HEADS = 16;
    test_support::TempDir dir;
    sim_test::make_machine(
        dir.path(), {"--cylinders", std::to_string(CYLINDERS), "--heads", std::to_string(HEADS), "--no-defects"});
    const std::string image = dir.file("media.img");
    {
        auto machine = sim_test::open_machine(dir.path());
        sim_test::Host host(*machine);
        for (int c = 0; c < CYLINDERS; ++c)
            for (int h = 0; h < HEADS; ++h) ASSERT_EQ(host.write(0x30, c, h, 36, 1, pattern(9)).status, 0x50);
    }
    auto machine = sim_test::open_machine(dir.path());
    sim_test::Host host(*machine);
    std::vector<std::uint8_t> data;
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            ASSERT_EQ(host.read(0x20, c, h, 36, 1, data).status, 0x50);
            ASSERT_EQ(data, pattern(9));
        }
    const long kib = mapped_resident_kib(image);
    EXPECT_LT(kib, 8 * 1024) << "of " << CYLINDERS * HEADS * sizeof(sim::TrackRecord) / 1024 << " KiB of records";
}

}  // namespace
