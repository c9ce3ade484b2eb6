// SPDX-License-Identifier: MIT
// What of the media image a command brings into memory: reading tracks
// never written pages in nothing of their records, only the records a
// command changes are written, and a format writes none. Seen in the page cache of the image file
// (mincore on a mapping of its own), which every process shares.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/media_image.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

constexpr int CYLINDERS = 6;
constexpr int HEADS = 4;
constexpr long PAGE_BYTES = 4096;

// The pages of the image file in the page cache, by page number.
std::vector<bool> cached_pages(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(map, MAP_FAILED);
    std::vector<unsigned char> resident(static_cast<std::size_t>((size + PAGE_BYTES - 1) / PAGE_BYTES));
    EXPECT_EQ(mincore(map, static_cast<std::size_t>(size), resident.data()), 0);
    munmap(map, static_cast<std::size_t>(size));
    close(fd);
    std::vector<bool> pages;
    for (unsigned char r : resident) pages.push_back((r & 1) != 0);
    return pages;
}

// The first page after the records: the table of tracks begins there.
long table_page() { return static_cast<long>(sim::table_offset_for(CYLINDERS, HEADS)) / PAGE_BYTES; }

// The pages a track's record lies on.
std::pair<long, long> record_pages(int cylinder, int head) {
    const long begin = static_cast<long>(sim::IMAGE_HEADER_BYTES) +
                       (static_cast<long>(cylinder) * HEADS + head) * static_cast<long>(sizeof(sim::TrackRecord));
    return {begin / PAGE_BYTES, (begin + static_cast<long>(sizeof(sim::TrackRecord)) - 1) / PAGE_BYTES};
}

class MediaPaging : public ::testing::Test {
protected:
    void SetUp() override {
        sim_test::make_machine(
            dir.path(), {"--cylinders", std::to_string(CYLINDERS), "--heads", std::to_string(HEADS), "--no-defects"});
    }
    std::string image() { return dir.file("media.img"); }
    test_support::TempDir dir;
};

TEST_F(MediaPaging, ReadingEveryTrackOfADriveNeverWrittenPagesInNoRecord) {
    auto m = sim_test::open_machine(dir.path());
    sim_test::Host host(*m);
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            std::vector<std::uint8_t> data;
            ASSERT_EQ(host.read(0x20, c, h, 1, 36, data).status, 0x50);
            EXPECT_EQ(data, std::vector<std::uint8_t>(36 * 512, 0));
        }
    const std::vector<bool> pages = cached_pages(image());
    // Only the header's page: the first record starts on the next one.
    for (long p = 1; p < table_page(); ++p) EXPECT_FALSE(pages[static_cast<std::size_t>(p)]) << "page " << p;
}

TEST_F(MediaPaging, AWriteBringsInItsOwnRecordAndNoRecordItOnlyReads) {
    constexpr int WRITTEN_CYLINDER = 3;
    constexpr int WRITTEN_HEAD = 2;
    auto m = sim_test::open_machine(dir.path());
    sim_test::Host host(*m);
    ASSERT_EQ(host.write(0x30, WRITTEN_CYLINDER, WRITTEN_HEAD, 7, 1, std::vector<std::uint8_t>(512, 0x5A)).status,
              0x50);
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            std::vector<std::uint8_t> data;
            ASSERT_EQ(host.read(0x20, c, h, 7, 1, data).status, 0x50);
            const bool written = c == WRITTEN_CYLINDER && h == WRITTEN_HEAD;
            EXPECT_EQ(data, std::vector<std::uint8_t>(512, written ? 0x5A : 0)) << c << "/" << h;
        }
    const auto [first, last] = record_pages(WRITTEN_CYLINDER, WRITTEN_HEAD);
    const std::vector<bool> pages = cached_pages(image());
    for (long p = 1; p < table_page(); ++p) {
        if (p >= first && p <= last) continue;
        EXPECT_FALSE(pages[static_cast<std::size_t>(p)]) << "page " << p;
    }
    EXPECT_TRUE(pages[static_cast<std::size_t>(first)]);
}

TEST_F(MediaPaging, AFormatOfEveryTrackWritesOnlyTheTableAndEveryTrackReadsItsFormat) {
    {
        auto m = sim_test::open_machine(dir.path());
        sim_test::Host host(*m);
        std::vector<std::pair<int, int>> slots;
        for (int k = 0; k < 20; ++k) slots.push_back({k == 3 ? 0x80 : 0, (k * 7) % 20 + 1});
        for (int c = 0; c < CYLINDERS; ++c)
            for (int h = 0; h < HEADS; ++h) ASSERT_EQ(host.format(c, h, slots).status, 0x50) << c << "/" << h;
    }
    const std::vector<bool> pages = cached_pages(image());
    for (long p = 1; p < table_page(); ++p) EXPECT_FALSE(pages[static_cast<std::size_t>(p)]) << "page " << p;
    // Nothing of the records holds blocks on the disk.
    const int fd = open(image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_GE(lseek(fd, static_cast<off_t>(sim::IMAGE_HEADER_BYTES), SEEK_DATA), table_page() * PAGE_BYTES);
    close(fd);

    auto m = sim_test::open_machine(dir.path());
    sim_test::Host host(*m);
    for (int c = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h) {
            const sim::TrackView t = m->media().track(c, h);
            ASSERT_EQ(t.slot_count(), 20);
            EXPECT_EQ(t.sector(5), 16);
            EXPECT_EQ(t.flag(3), 0x80);
            std::vector<std::uint8_t> data;
            EXPECT_EQ(host.read(0x20, c, h, 16, 1, data).status, 0x50);
            EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0));
            EXPECT_EQ(host.read(0x20, c, h, 22, 1, data).status & 0x01, 0x01) << "sector 22 is on no slot";
        }
}

}  // namespace
