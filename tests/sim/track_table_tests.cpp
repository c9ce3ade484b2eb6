// SPDX-License-Identifier: MIT
// The table of tracks in the media image: a format lives in the track's
// entry, whatever the record beneath it held; a write lays the entry's
// format down in the record; a damaged entry reads as a track without
// slots; an image made before the table opens and keeps working.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/media_image.h"
#include "platform/sim/sim.h"
#include "tests/shared/image_without_table.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

// Drives a small simulated machine through its host commands and compares three views of a track:
// what the host reads, what the open media object reports and the raw bytes of media.img. The
// fixture builds a fresh machine for each test and works out where a track's table entry lies in
// the file. Tests that alter or inspect the image file mostly close the machine first, then open
// it again so the next checks come from what is stored. The last test instead expects the opening
// to fail.
constexpr int CYLINDERS = 4;
constexpr int HEADS = 2;
constexpr int ID_NOT_FOUND = 0x10;

// Each pair is a slot's flag byte and its sector number. Slot k carries sector k+1, so a count of
// 10 gives sectors 1 to 10 and sector 11 has no slot.
std::vector<std::pair<int, int>> numbered_slots(int count) {
    std::vector<std::pair<int, int>> slots;
    for (int k = 0; k < count; ++k) slots.push_back({0, k + 1});
    return slots;
}

std::vector<std::uint8_t> filled(std::uint8_t byte) { return std::vector<std::uint8_t>(512, byte); }

class TrackTable : public sim_test::MachineTest {
protected:
    void SetUp() override {
        // The geometry passed here has to be the one entry_at() computes with, or the tests would
        // patch and inspect the wrong bytes of the image.
        sim_test::make_machine(
            dir.path(), {"--cylinders", std::to_string(CYLINDERS), "--heads", std::to_string(HEADS), "--no-defects"});
        open();
    }
    std::vector<std::uint8_t> read(int cylinder, int head, int sector) {
        std::vector<std::uint8_t> data;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failure the caller still gets whatever data holds.
        EXPECT_EQ(host->read(0x21, cylinder, head, sector, 1, data).status, 0x50) << "sector " << sector;
        return data;
    }
    std::string image_path() { return dir.file("media.img"); }
    // Changes the image file behind the machine's back; it is opened again.
    template <typename Change>
    void edit_image(Change change) {
        // The machine is closed before the file is touched and is still closed on return, so the
        // caller decides whether to open it or to expect a refusal.
        close();
        std::string bytes = test_support::read_file(image_path());
        change(bytes);
        test_support::write_file(image_path(), bytes);
    }
    static std::size_t entry_at(int cylinder, int head) {
        // Entries follow the tracks cylinder by cylinder, head by head: with 2 heads, cylinder 2
        // head 1 is entry 2 * 2 + 1 = 5.
        return sim::table_offset_for(CYLINDERS, HEADS) +
               static_cast<std::size_t>(cylinder * HEADS + head) * sizeof(sim::TrackEntry);
    }
};

TEST_F(TrackTable, AReformatHidesWhatTheTrackHeldAndAWriteAfterItFindsZerosBeside) {
    // Sectors 2 and 3 both get 0x11. After the format only sector 3 is rewritten, so sector 2
    // would show any old bytes that came back with that write.
    ASSERT_EQ(host->write(0x30, 1, 0, 2, 2, std::vector<std::uint8_t>(1024, 0x11)).status, 0x50);
    ASSERT_EQ(host->format(1, 0, numbered_slots(10)).status, 0x50);
    EXPECT_EQ(read(1, 0, 2), filled(0));
    ASSERT_EQ(host->write(0x30, 1, 0, 3, 1, filled(0x22)).status, 0x50);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "in the run that wrote" : "opened again");
        EXPECT_EQ(read(1, 0, 2), filled(0));
        EXPECT_EQ(read(1, 0, 3), filled(0x22));
        EXPECT_EQ(machine->media().track(1, 0).slot_count(), 10);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(host->read(0x21, 1, 0, 11, 1, data).error, ID_NOT_FOUND);
        // Opening at the end of the body makes the first round check the running machine and the
        // second what was stored.
        open();
    }
}

TEST_F(TrackTable, ADamagedEntryReadsAsATrackWithoutSlotsUntilFormatted) {
    struct Damage {
        const char* name;
        std::size_t offset;  // in the entry
        std::uint8_t value;
    };
    // Each case overwrites one byte of a valid entry, so the other fields still describe the
    // 12-slot format and cannot be the reason for the result.
    const Damage damages[] = {{"an unknown state", 0, 7}, {"too many slots", 1, 200}};
    ASSERT_EQ(host->format(2, 1, numbered_slots(12)).status, 0x50);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        edit_image([&](std::string& bytes) { bytes[entry_at(2, 1) + d.offset] = static_cast<char>(d.value); });
        open();
        std::vector<std::uint8_t> data;
        EXPECT_EQ(host->read(0x21, 2, 1, 1, 1, data).error, ID_NOT_FOUND);
        EXPECT_EQ(machine->media().track(2, 1).slot_count(), 0);
        EXPECT_EQ(read(2, 0, 1), filled(0)) << "the track beside it is untouched";
        // Besides showing that a format repairs the entry, this gives the next case an intact one,
        // so the two damages never add up.
        ASSERT_EQ(host->format(2, 1, numbered_slots(12)).status, 0x50);
        EXPECT_EQ(read(2, 1, 12), filled(0));
    }
}

// Each format is in the file the moment its command has ended, as another
// reader of the file sees it: the entry holds its slots and nothing of the
// format before, whatever state the entry was in.
TEST_F(TrackTable, EveryFormatIsInTheFileAtOnceWithNothingLeftOfTheOneBefore) {
    struct Step {
        const char* name;
        int slots;
        bool write_first;  // a sector written before: the record holds the format
    };
    // The order matters, as each step formats over what the one before left. Going from 20 slots
    // to 11 would expose stale ids in slots 11 to 19, and the last step's write needs sector 3 of
    // the 11-slot format.
    const Step steps[] = {
        {"a factory track formatted", 20, false},
        {"the same format again", 20, false},
        {"another format over it", 11, false},
        {"a written track formatted", 7, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.write_first) { ASSERT_EQ(host->write(0x30, 2, 1, 3, 1, filled(0x3C)).status, 0x50); }
        std::vector<std::pair<int, int>> slots;
        // Sector numbers run downwards and slot 2 is flagged, so a swapped or shifted id shows.
        // With 7 slots the order is 7, 6, 5 (flagged), 4, 3, 2, 1. Sector 3 sits in slot 17, 8 or
        // 4, never in the flagged one, so it can be read below.
        for (int k = 0; k < step.slots; ++k) slots.push_back({k == 2 ? 0x80 : 0, step.slots - k});
        ASSERT_EQ(host->format(2, 1, slots).status, 0x50);
        // Read while the machine is still open: closing it first would hide a format that reaches
        // the file only at close.
        const std::string bytes = test_support::read_file(image_path());
        sim::TrackEntry e;
        std::memcpy(&e, bytes.data() + entry_at(2, 1), sizeof e);
        EXPECT_EQ(e.state, sim::ENTRY_ZERO_FORMAT);
        EXPECT_EQ(e.slot_count, step.slots);
        // Runs over the whole id array, not just the slots laid down, because leftovers of a
        // longer format would lie past the new count.
        for (int k = 0; k < sim::MAX_SLOTS; ++k) {
            const bool laid_down = k < step.slots;
            EXPECT_EQ(e.ids[2 * k], laid_down && k == 2 ? 0x80 : 0) << "slot " << k;
            EXPECT_EQ(e.ids[2 * k + 1], laid_down ? step.slots - k : 0) << "slot " << k;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(e.padding, e.padding + sizeof e.padding),
                  std::vector<std::uint8_t>(sizeof e.padding, 0));
        EXPECT_EQ(read(2, 1, 3), filled(0));
        EXPECT_EQ(machine->media().track(2, 1).slot_count(), step.slots);
    }
}

TEST_F(TrackTable, AnImageMadeBeforeTheTableOpensAndKeepsItsFormatsInItsRecords) {
    const std::size_t records_end = sim::records_end_for(CYLINDERS, HEADS);
    close();
    sim_test::make_image_without_table(image_path(), CYLINDERS, HEADS);
    open();
    ASSERT_EQ(host->format(3, 1, numbered_slots(9)).status, 0x50);
    ASSERT_EQ(host->write(0x30, 3, 1, 4, 1, filled(0x5A)).status, 0x50);
    // Reopened so that the slot count and the data below come from the file and not from the state
    // of the run that wrote them.
    open();
    EXPECT_EQ(machine->media().track(3, 1).slot_count(), 9);
    EXPECT_EQ(read(3, 1, 4), filled(0x5A));
    EXPECT_EQ(read(3, 1, 5), filled(0));
    EXPECT_EQ(read(0, 0, 36), filled(0)) << "a factory track";

    close();
    const std::string bytes = test_support::read_file(image_path());
    // The size shows that neither the format nor the write added a table to the file.
    EXPECT_EQ(bytes.size(), records_end);
    sim::ImageHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.version, sim::IMAGE_VERSION_WITHOUT_TABLE);
    // The format lies in the track's record.
    sim::TrackRecord record;
    // Track 3 * 2 + 1 = 7 is the last of the 8 tracks. The bytes are copied into a struct because
    // the string's buffer need not be aligned for it.
    std::memcpy(&record, bytes.data() + sim::IMAGE_HEADER_BYTES + (3 * HEADS + 1) * sizeof record, sizeof record);
    EXPECT_EQ(record.state, sim::TRACK_RECORDED);
    EXPECT_EQ(record.slot_count, 9);
}

TEST_F(TrackTable, AnImageWhoseTableDoesNotFitIsRefused) {
    struct Case {
        const char* name;
        void (*change)(std::string& bytes);
        const char* message;
    };
    const Case cases[] = {
        {"the table elsewhere", [](std::string& bytes) { bytes[offsetof(sim::ImageHeader, table_offset)] ^= 0x10; },
         "is damaged or does not match machine.toml"},
        {"entries of another size",
         [](std::string& bytes) { bytes[offsetof(sim::ImageHeader, table_entry_bytes)] = 64; },
         "is damaged or does not match machine.toml"},
        {"a version 2 image without its table",
         [](std::string& bytes) { bytes.resize(sim::table_offset_for(CYLINDERS, HEADS)); }, "(wrong size)"},
    };
    // The intact image is put back after each case, so every refusal comes from one change alone.
    const std::string sound = test_support::read_file(image_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit_image(c.change);
        std::string error;
        // Set only around the call, so the variable does not reach later tests in the same
        // process.
        setenv("CV4900_MACHINE", dir.path().c_str(), 1);
        EXPECT_EQ(sim::open_machine("vex", error), nullptr);
        unsetenv("CV4900_MACHINE");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        test_support::write_file(image_path(), sound);
    }
}

}  // namespace
