// SPDX-License-Identifier: MIT
// The command journal: what the board records of each command, the ring,
// its capacity from machine.toml, and readers that run beside the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/board_state.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine_files.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"

namespace {

using sim_test::Host;

// Checks the records a journal reader finds after known commands. The tests on the fixture send
// commands through a host and let the machine go before they look at the journal. The two ring
// tests leave the ports out: they hand made-up board states to the writer in pairs of started and
// ended calls, with fields computed from the record number n, so that a record can be judged on
// its own. The reader numbers records from 0, and a record keeps its number when older ones drop
// out of the ring.
constexpr int SLOT_BYTES = 20833 / 36;

// Copies what the ring still holds, oldest first, so index 0 is record first() and not always
// record 0. A record that cannot be read fails the test but still takes a place in the result,
// which keeps later indexes in line.
std::vector<sim::JournalRecord> journal_of(const std::string& dir) {
    sim::JournalReader reader;
    std::string error;
    EXPECT_TRUE(reader.open(dir, error)) << error;
    std::vector<sim::JournalRecord> records;
    sim::JournalRecord r{};
    for (std::uint64_t n = reader.first(); n < reader.written(); ++n) {
        EXPECT_TRUE(reader.read(n, r)) << "record " << n;
        records.push_back(r);
    }
    return records;
}

class JournalTest : public sim_test::MachineTest {
protected:
    // Only makes the machine's files. Each test opens the machine itself, which leaves room to
    // edit the configuration or plant a file before that.
    void SetUp() override { sim_test::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects"}); }
    void seek(int cylinder) { host->simple(0x70, cylinder, 0, 1, 1); }
};

struct CommandCase {
    const char* name;
    std::uint8_t opcode;
    int cylinder, head, sector, count;
    // Expected record.
    std::uint8_t status, error;
    // The two indexes count sectors from 0 within the command, not sector numbers on the track: a
    // verify that starts at sector 3 and meets the burst in sector 5 expects index 2.
    int reached, retries, corrected, retried_index, corrected_index;
};

// The cases run in order on one machine, so that record i belongs to case i. Each goes through the
// host call that fits its data phase, and the journal is compared once the machine is closed.
TEST_F(JournalTest, EachCommandIsRecordedWithItsTaskFileResultAndTally) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) {
        // SLOT_BYTES is 578 after integer division, and sector s begins at slot s - 1. Sector 5
        // thus begins at byte 2312 of the track, and the defect at 2412 lies 100 bytes into its
        // slot. The third defect lies only 5 bytes into its slot, which puts it in the ID instead
        // of the data.
        c.drives[0].defects.push_back({1, 0, 4 * SLOT_BYTES + 100, 3, 1.0});   // C1 H0 S5: correctable
        c.drives[0].defects.push_back({1, 1, 2 * SLOT_BYTES + 100, 60, 1.0});  // C1 H1 S3: uncorrectable
        c.drives[0].defects.push_back({2, 1, 6 * SLOT_BYTES + 5, 8, 1.0});     // C2 H1 S7: its ID
    });
    open();
    const std::uint16_t none = sim::JOURNAL_NO_INDEX;
    // A read ends at a corrected sector, so the second case reaches 1 of its 2 sectors, while a
    // verify goes on and reaches all 4. Opcode 0x21 does without the 8 retries, so its corrected
    // sector has no retried index. The verify from sector 35 for 4 sectors has to run on to the
    // next head, as a head holds 36.
    const CommandCase cases[] = {
        {"clean read", 0x20, 0, 0, 1, 4, 0x50, 0x00, 4, 0, 0, none, none},
        {"read that meets a correctable burst", 0x20, 1, 0, 5, 2, 0x54, 0x00, 1, 8, 1, 0, 0},
        {"verify that goes on past a corrected sector", 0x40, 1, 0, 3, 4, 0x54, 0x00, 4, 8, 1, 2, 2},
        {"read without retries, corrected on the fly", 0x21, 1, 0, 5, 1, 0x54, 0x00, 1, 0, 1, none, 0},
        {"verify that stops at an uncorrectable sector", 0x40, 1, 1, 1, 5, 0x51, 0x40, 3, 8, 0, 2, none},
        {"verify past the end of a head", 0x41, 0, 0, 35, 4, 0x50, 0x00, 4, 0, 0, none, none},
        {"read of a sector whose ID cannot be read", 0x20, 2, 1, 7, 1, 0x51, 0x10, 1, 8, 0, 0, none},
        {"write of two sectors", 0x30, 2, 0, 1, 2, 0x50, 0x00, 2, 0, 0, none, none},
        {"seek", 0x70, 2, 0, 1, 1, 0x50, 0x00, 0, 0, 0, none, none},
        {"unknown opcode", 0xF0, 0, 0, 1, 1, 0x51, 0x04, 0, 0, 0, none, none},
    };
    std::vector<int> polls;
    for (const CommandCase& c : cases) {
        std::vector<std::uint8_t> data(512 * static_cast<std::size_t>(c.count), 0x5A);
        sim_test::Result r;
        // The high four bits choose the call: 0x20 and 0x21 bring data in, 0x30 sends it out, and
        // verify, seek and the unknown opcode move none.
        if ((c.opcode & 0xF0) == 0x20)
            r = host->read(c.opcode, c.cylinder, c.head, c.sector, c.count, data);
        else if ((c.opcode & 0xF0) == 0x30)
            r = host->write(c.opcode, c.cylinder, c.head, c.sector, c.count, data);
        else
            r = host->simple(c.opcode, c.cylinder, c.head, c.sector, c.count);
        EXPECT_EQ(r.status, c.status) << c.name;
        polls.push_back(r.polls);
    }
    // Ends the writer before the journal is read. The host still refers to the machine that is
    // gone, so it must not be used again until open() makes a new one.
    machine.reset();

    const auto records = journal_of(dir.path());
    ASSERT_EQ(records.size(), std::size(cases));
    std::uint64_t clock = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CommandCase& c = cases[i];
        const sim::JournalRecord& r = records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(r.program), "sim_tests");
        EXPECT_EQ(r.opcode, c.opcode);
        EXPECT_EQ(r.cylinder, c.cylinder);
        EXPECT_EQ(r.head, c.head);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.reached, c.reached);
        EXPECT_EQ(r.retries, c.retries);
        EXPECT_EQ(r.corrected, c.corrected);
        EXPECT_EQ(r.retried_index, c.retried_index);
        EXPECT_EQ(r.corrected_index, c.corrected_index);
        EXPECT_EQ(r.logical_sectors, 36);
        EXPECT_EQ(r.logical_heads, 2);
        EXPECT_EQ(r.flags, 0);
        EXPECT_GE(r.start_ns, clock) << "commands in board clock order";
        // The end of this command is the earliest start allowed for the next, so the records may
        // not overlap.
        clock = r.start_ns + r.duration_ns;
        // The polls up to the first DRQ or the end are the busy polls of a
        // command that moves at most one block.
        if (c.count == 1)
            EXPECT_EQ(r.busy_polls, static_cast<std::uint32_t>(polls[i]));
        else
            EXPECT_GE(r.busy_polls, static_cast<std::uint32_t>(polls[i]));
    }
    // Eight retries cost at least eight more revolutions than a clean read.
    EXPECT_GT(records[6].duration_ns, 8 * 16666666ULL);
    // One revolution takes about 16.67 ms. Without retries, a single-sector read has to end within
    // two of them, even though its sector needed correcting.
    EXPECT_LT(records[3].duration_ns, 2 * 16666667ULL);
}

// A command left with DRQ up has not ended, so something else must close its record. The first
// read is cut off by the seek and the last by the reset; the seek between them ends by itself and
// carries no flag.
TEST_F(JournalTest, ACommandCutOffByTheNextOrByAResetIsRecordedAsAbandoned) {
    open();
    host->load(0, 0, 1, 2);
    host->command(0x20);  // two sectors; the host reads neither
    host->simple(0x70, 1, 0, 1, 1);
    host->load(0, 0, 1, 1);
    host->command(0x20);
    host->reset();
    machine.reset();
    const auto records = journal_of(dir.path());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].flags, sim::JOURNAL_ABANDONED);
    EXPECT_EQ(records[0].status & 0x08, 0x08) << "abandoned with DRQ up";
    EXPECT_EQ(records[1].flags, 0);
    EXPECT_EQ(records[1].opcode, 0x70);
    EXPECT_EQ(records[2].flags, sim::JOURNAL_ABANDONED);
}

// Twelve seeks and one more after reopening make 13 records. A ring of 5 then holds records 8 to
// 12, so 7 is gone and 13 does not exist yet.
TEST_F(JournalTest, TheRingKeepsTheNewestRecordsAndGoesOnAcrossRuns) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.journal = 5; });
    open();
    for (int i = 0; i < 12; ++i) seek(i % 3);
    machine.reset();
    open();
    seek(2);
    machine.reset();

    sim::JournalReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(dir.path(), error)) << error;
    EXPECT_EQ(reader.capacity(), 5u);
    EXPECT_EQ(reader.written(), 13u);
    EXPECT_EQ(reader.first(), 8u);
    sim::JournalRecord r{};
    EXPECT_FALSE(reader.read(7, r)) << "overwritten";
    EXPECT_FALSE(reader.read(13, r)) << "not written yet";
    for (std::uint64_t n = 8; n < 13; ++n) {
        ASSERT_TRUE(reader.read(n, r)) << n;
        // The sequence stored in a record is one more than the reader's number for it, and it does
        // not start over when the machine is opened again.
        EXPECT_EQ(r.sequence, n + 1);
        // Records 8 to 11 come from the first run's seeks to i % 3. Record 12 is the second run's
        // seek to cylinder 2, where n % 3 would give 0.
        EXPECT_EQ(r.cylinder, n == 12 ? 2 : n % 3);
    }
    EXPECT_EQ(std::filesystem::file_size(dir.file("journal.bin")),
              sim::JOURNAL_HEADER_BYTES + 5 * sizeof(sim::JournalRecord));
}

// Shrinking from 10 to 3 happens when the machine is next opened. Of the eight old records, 6 and
// 7 remain beside the new seek, which gives cylinders 0, 1 and 1.
TEST_F(JournalTest, ANewCapacityKeepsTheNewestRecords) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.journal = 10; });
    open();
    for (int i = 0; i < 8; ++i) seek(i % 3);
    machine.reset();
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.journal = 3; });
    open();
    seek(1);
    machine.reset();
    const auto records = journal_of(dir.path());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].cylinder, 6 % 3);
    EXPECT_EQ(records[1].cylinder, 7 % 3);
    EXPECT_EQ(records[2].cylinder, 1);
}

// Capacity 0 turns the journal off altogether: the file is not even created.
TEST_F(JournalTest, JournalZeroWritesNothing) {
    sim_test::change_config(dir.path(), [](sim::MachineConfig& c) { c.journal = 0; });
    open();
    for (int i = 0; i < 3; ++i) seek(i);
    machine.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.file("journal.bin")));
}

TEST_F(JournalTest, ADamagedJournalIsKeptAsideAndANewOneBegun) {
    // Planted before the machine is opened, since opening is what finds the file unusable, moves
    // it aside and starts a fresh journal with the next command as its first record.
    test_support::write_file(dir.file("journal.bin"), "not a journal");
    open();
    seek(1);
    machine.reset();
    EXPECT_EQ(test_support::read_file(dir.file("journal.bin.damaged")), "not a journal");
    EXPECT_EQ(journal_of(dir.path()).size(), 1u);
}

// A reader copying records while the writer laps a small ring finds each
// record whole or not at all: every field of record n is made from n.
TEST(JournalRing, AReaderBesideTheWriterNeverSeesAHalfWrittenRecord) {
    test_support::TempDir dir;
    std::string error;
    sim::MachineDirectory machine_dir;
    ASSERT_TRUE(machine_dir.open(dir.path(), sim::MachineDirectory::IfMissing::Fail, error)) << error;
    // A ring of only 4 records makes the writer overtake the reader constantly, which is the case
    // under test.
    auto journal = sim::CommandJournal::open(machine_dir, 4, "writer", error);
    ASSERT_TRUE(journal) << error;
    sim::JournalReader reader;
    ASSERT_TRUE(reader.open(dir.path(), error)) << error;

    constexpr std::uint64_t RECORDS = 200000;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> seen{0};
    // A plain integer is enough: only the watcher changes it, and the main thread reads it after
    // join.
    std::uint64_t torn = 0;
    std::thread watcher([&] {
        sim::JournalRecord r{};
        while (!done.load()) {
            const std::uint64_t end = reader.written();
            for (std::uint64_t n = reader.first(); n < end; ++n) {
                // A refusal is no failure. The writer may have reused the place since written()
                // was read, and the reader must then say so instead of handing over a mixture.
                if (!reader.read(n, r)) continue;
                ++seen;
                // Each field is worked out from n again, so parts of two different records would
                // disagree. For n = 300 the start is 300000, the cylinder 300, the busy polls 900,
                // and the sector and reached count are both 44.
                const bool whole = r.start_ns == n * 1000 && r.cylinder == (n & 0xFFFF) && r.sector == (n & 0xFF) &&
                                   r.busy_polls == static_cast<std::uint32_t>(n * 3) && r.duration_ns == 7 &&
                                   r.reached == (n & 0xFF);
                if (!whole) ++torn;
            }
        }
    });
    sim::BoardState state{};
    for (std::uint64_t n = 0; n < RECORDS; ++n) {
        // On a loaded machine the writer could end before the reader has
        // run at all: halfway, it waits (a few seconds at most) for it.
        for (int wait = 0; n == RECORDS / 2 && seen.load() == 0 && wait < 5000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.clock_ns = n * 1000;
        state.cylinder_low = static_cast<std::uint8_t>(n);
        state.cylinder_high = static_cast<std::uint8_t>(n >> 8);
        state.sector = static_cast<std::uint8_t>(n);
        state.count = 1;
        journal->started(state, state.drives[0]);
        sim::CommandTally tally;
        tally.busy_polls = n * 3;
        tally.sectors = static_cast<std::uint32_t>(n & 0xFF);
        // The duration is the clock at ended less the clock at started, so this step makes it 7 in
        // each record.
        state.clock_ns += 7;
        journal->ended(state, tally);
    }
    // Set only after the last record, so the watcher keeps reading for as long as the writer runs.
    // The join must come before the counts are compared.
    done = true;
    watcher.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(reader.written(), RECORDS);
}

// The writer puts each record together a word at a time and goes through
// its ring a block of the file at a time: in a ring of several blocks (the
// last one short), written over more than a lap and then on from the middle
// of a block by a second run, every field of every record reads back as
// given, the counts cut to their fields' width.
TEST(JournalRing, EveryFieldReadsBackAcrossBlocksLapsAndRuns) {
    test_support::TempDir dir;
    std::string error;
    sim::MachineDirectory machine_dir;
    ASSERT_TRUE(machine_dir.open(dir.path(), sim::MachineDirectory::IfMissing::Fail, error)) << error;
    constexpr std::uint64_t CAPACITY = 40000;  // 2.5 MB: three blocks of the file
    // Keeps the ring longer than two blocks of 1 MiB if the header or record size changes;
    // otherwise the test would no longer cross into a third.
    static_assert(sim::JOURNAL_HEADER_BYTES + CAPACITY * sizeof(sim::JournalRecord) > 2 * (1 << 20));
    // Every thousandth record gets a count above 32 bits, which must come back as UINT32_MAX and
    // not as its low bits. The others stay small: n = 60001 gives 300005.
    const auto busy_polls = [](std::uint64_t n) { return n % 1000 == 0 ? (std::uint64_t{1} << 40) + n : n * 5; };
    // One run of the writer over records from up to but not including to. The journal is closed
    // when the lambda returns, so the next run has to pick up the ring from the file.
    const auto run = [&](const char* program, std::uint64_t from, std::uint64_t to) {
        auto journal = sim::CommandJournal::open(machine_dir, CAPACITY, program, error);
        ASSERT_TRUE(journal) << error;
        sim::BoardState state{};
        sim::DriveState& drive = state.drives[1];
        for (std::uint64_t n = from; n < to; ++n) {
            state.clock_ns = n * 1000;
            state.command = static_cast<std::uint8_t>(n);
            // The low four bits are the head and bit 4 the drive. For n = 55000 the low five bits
            // are 0x18, so the record must show drive 1 and head 8. The drive number comes from
            // this byte and not from the drive state passed in, which is drives[1] throughout.
            state.sdh = static_cast<std::uint8_t>(0xA0 | (n & 0x1F));
            state.sector = static_cast<std::uint8_t>(n >> 3);
            state.cylinder_low = static_cast<std::uint8_t>(n);
            state.cylinder_high = static_cast<std::uint8_t>(n >> 8);
            state.count = static_cast<std::uint8_t>(n);
            drive.logical_sectors = static_cast<std::uint8_t>(n % 37);
            drive.logical_heads = static_cast<std::uint8_t>(n % 16);
            journal->started(state, drive);
            sim::CommandTally tally;
            tally.busy_polls = busy_polls(n);
            // Goes past 16 bits on purpose: from n = 65536 the reached count must stop at 65535
            // instead of wrapping to 0. The retries do the same for n from 65536 to 69999 and
            // begin again from 0 at 70000.
            tally.sectors = static_cast<std::uint32_t>(n & 0x1FFFF);
            tally.retries = static_cast<std::uint32_t>(n % 70000);
            tally.corrected = static_cast<std::uint32_t>(n % 5);
            tally.retried_index = static_cast<std::uint16_t>(n * 3);
            tally.corrected_index = static_cast<std::uint16_t>(n * 5);
            state.clock_ns += n % 1000;
            // Status and error are set between started and ended, because the record has to hold
            // them as they are when the command ends.
            state.status = static_cast<std::uint8_t>(n * 7);
            state.error = static_cast<std::uint8_t>(n * 11);
            journal->ended(state, tally,
                           n % 17 == 0 ? sim::CommandJournal::End::Abandoned : sim::CommandJournal::End::Finished);
        }
    };
    run("first-program", 0, 50000);
    // Begins at record 50000, 10000 places into the ring's second lap, and writes 45000 more.
    run("second", 50000, 95000);

    sim::JournalReader reader;
    ASSERT_TRUE(reader.open(dir.path(), error)) << error;
    ASSERT_EQ(reader.written(), 95000u);
    // 95000 written less 40000 kept leaves record 55000 as the oldest.
    ASSERT_EQ(reader.first(), 95000u - CAPACITY);
    std::uint64_t wrong = 0;
    sim::JournalRecord r{};
    for (std::uint64_t n = reader.first(); n < reader.written(); ++n) {
        ASSERT_TRUE(reader.read(n, r)) << n;
        // The length is bounded by the field, so a name that fills it without a closing zero is
        // still read correctly.
        const std::string program(r.program, strnlen(r.program, sizeof r.program));
        // The expected values repeat the writer's formulas with each field's limit applied. A
        // count register of 0 stands for 256, so n = 55040, whose low byte is 0, expects 256. Busy
        // polls, reached and retries stop at their field's maximum, while the two indexes wrap at
        // 16 bits just as they did when given.
        const bool right = r.sequence == n + 1 && r.start_ns == n * 1000 && r.duration_ns == n % 1000 &&
                           program == (n < 50000 ? "first-progr" : "second") &&
                           r.busy_polls == std::min<std::uint64_t>(busy_polls(n), UINT32_MAX) &&
                           r.cylinder == (n & 0xFFFF) && r.count == ((n & 0xFF) == 0 ? 256 : (n & 0xFF)) &&
                           r.reached == std::min<std::uint64_t>(n & 0x1FFFF, 0xFFFF) &&
                           r.retries == std::min<std::uint64_t>(n % 70000, 0xFFFF) && r.corrected == n % 5 &&
                           r.retried_index == static_cast<std::uint16_t>(n * 3) &&
                           r.corrected_index == static_cast<std::uint16_t>(n * 5) && r.opcode == (n & 0xFF) &&
                           r.drive == ((n >> 4) & 1) && r.head == (n & 0x0F) && r.sector == ((n >> 3) & 0xFF) &&
                           r.status == ((n * 7) & 0xFF) && r.error == ((n * 11) & 0xFF) &&
                           r.logical_sectors == n % 37 && r.logical_heads == n % 16 &&
                           r.flags == (n % 17 == 0 ? sim::JOURNAL_ABANDONED : 0) && r.reserved == 0;
        // Only the first wrong record is reported by number and the rest are counted, so a fault
        // that touches the whole ring does not print 40000 failures.
        if (!right && wrong++ == 0) ADD_FAILURE() << "record " << n << " differs";
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
