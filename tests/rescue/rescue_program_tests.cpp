// SPDX-License-Identifier: MIT
// cv4900-rescue on simulated drives with known data and every kind of
// defect the drive models: the image holds the data wherever it can be
// read, and what cv4900-sim's export holds wherever both read; the
// mapfile's bad sectors are the drive's and the export's; ddrescue's own
// tool reads the mapfile; and the board never wrote anything.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cv4900_version.h"
#include "rescue/mapfile.h"
#include "tests/rescue/rescue_drive.h"

namespace {

using rescue_test::RescueDrive;
using rescue_test::SECTOR_BYTES;

// Both CorrectedHere and Bad are bad sectors in the mapfile; they differ in the image, which holds
// the data for CorrectedHere and zeros for Bad. Read means the data in the image and the sector
// finished.
enum class Outcome { Read, CorrectedHere, Bad };

// One row serves both boards, so it carries an outcome for each span. A 9-bit burst, for instance,
// is CorrectedHere when the board corrects up to 5 bits and plain Read when it corrects up to 11.
struct Flaw {
    int cylinder, head, slot;
    const char* field;  // id, dam, data; nullptr: the slot is flagged bad
    int offset, bits;
    double probability;
    Outcome span5, span11;  // what the rescue makes of it with the board's span
};

// On a drive of 12 cylinders, 4 heads, 36 sectors (slot k holds sector k + 1).
const Flaw FLAWS[] = {
    {1, 0, 3, "data", 100, 3, 1.0, Outcome::Read, Outcome::Read},          // the board corrects it
    {2, 1, 4, "data", 50, 9, 1.0, Outcome::CorrectedHere, Outcome::Read},  // beyond span 5
    {3, 2, 5, "data", 10, 12, 1.0, Outcome::CorrectedHere, Outcome::CorrectedHere},
    {4, 3, 6, "data", 10, 30, 1.0, Outcome::Bad, Outcome::Bad},             // beyond the code
    {5, 0, 7, "data", 514, 8, 1.0, Outcome::CorrectedHere, Outcome::Read},  // in the check bytes
    {6, 1, 0, "id", 0, 8, 1.0, Outcome::Bad, Outcome::Bad},                 // ID not found
    {7, 2, 2, "dam", 0, 8, 1.0, Outcome::Bad, Outcome::Bad},                // no data mark
    {8, 3, 8, nullptr, 0, 0, 1.0, Outcome::Bad, Outcome::Bad},              // flagged bad
    {9, 0, 9, "id", 0, 8, 0.9, Outcome::Read, Outcome::Read},               // an ID that shows now and then
    {10, 1, 10, "data", 0, 40, 0.5, Outcome::Read, Outcome::Read},          // a long burst now and then
    {11, 2, 11, "data", 200, 13, 1.0, Outcome::Bad, Outcome::Bad},          // one bit past the code
};

// Slots count from 0, so nothing is subtracted: cylinder 2, head 1, slot 4 gives (2 * 4 + 1) * 36
// + 4 = 328. The 4 and the 36 are fixed here and must match the drive the test builds.
std::uint64_t lba_of(const Flaw& f) { return (static_cast<std::uint64_t>(f.cylinder) * 4 + f.head) * 36 + f.slot; }

void add_flaws(RescueDrive& drive) {
    for (const Flaw& f : FLAWS) {
        // This case has to leave the loop early, since the null field below would be turned into a
        // std::string.
        if (f.field == nullptr) {
            drive.flag_bad(f.cylinder, f.head, f.slot);
            continue;
        }
        drive.add_defect({"--cylinder", std::to_string(f.cylinder), "--head", std::to_string(f.head), "--slot",
                          std::to_string(f.slot), "--field", f.field, "--offset", std::to_string(f.offset), "--bits",
                          std::to_string(f.bits), "--probability", std::to_string(f.probability)});
    }
}

// The blocks of a mapfile, as this program reads them back.
rescue::RescueState read_back(const std::string& path, const rescue_test::DriveShape& shape) {
    // The checks here are EXPECTs because an ASSERT cannot be used in a function that returns a
    // value. After a parse failure the caller goes on with whatever the state holds, and the
    // failure is already recorded.
    rescue::RescueState state;
    std::string error;
    EXPECT_TRUE(rescue::parse_mapfile(test_support::read_file(path),
                                      rescue::Geometry{shape.cylinders, shape.heads, shape.sectors}, state, error))
        << error;
    return state;
}

// Blocks are spread out into single sectors, so two maps compare equal whenever they give the same
// sectors this status, however each one splits its runs. The end of a block is exclusive.
std::set<std::uint64_t> sectors_with(const rescue::RescueState& state, rescue::Status status) {
    std::set<std::uint64_t> sectors;
    for (const rescue::Block& b : state.map.blocks())
        if (b.status == status)
            for (std::uint64_t s = b.first; s < b.end(); ++s) sectors.insert(s);
    return sectors;
}

// Beside the simulator's own export of the drive: the same data wherever
// both read, and the same bad sectors (the export, at the board's span,
// has those corrected here as bad too).
void expect_like_the_export(const RescueDrive& drive, const rescue::RescueState& state, const std::string& image) {
    test_support::sim_tool(drive.machine(),
                           {"image", "export", drive.file("export.img"), "--mapfile", drive.file("export.map")});
    const rescue::RescueState exported = read_back(drive.file("export.map"), drive.shape());
    // This compares the whole sets, so a sector corrected here must still be marked bad in both
    // maps. Marking it finished in the rescue's map would fail at this line.
    EXPECT_EQ(sectors_with(exported, rescue::Status::BadSector), sectors_with(state, rescue::Status::BadSector));
    const std::string reference = test_support::read_file(drive.file("export.img"));
    // The loop below addresses both strings by sector offset, so the sizes have to agree first. A
    // failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(reference.size(), image.size());
    for (std::uint64_t lba = 0; lba < drive.shape().total(); ++lba) {
        // A sector corrected here is passed over, because the rescue's own map calls it bad; the
        // callers check its data against the drive instead.
        if (state.map.status_of(lba) != rescue::Status::Finished ||
            exported.map.status_of(lba) != rescue::Status::Finished)
            continue;
        // Comparing in place avoids copying two sectors on each turn, and the ASSERT ends the loop
        // at the first difference so that a shifted image does not print a failure for sector
        // after sector.
        ASSERT_EQ(image.compare(lba * SECTOR_BYTES, SECTOR_BYTES, reference, lba * SECTOR_BYTES, SECTOR_BYTES), 0)
            << "sector " << lba << " differs from the export's";
    }
}

// The span is the longest burst, in bits, that the board corrects by itself; it also picks the
// column of FLAWS that the test expects.
struct Board {
    const char* chip;
    int span;
};

class EveryDefect : public ::testing::TestWithParam<Board> {};

TEST_P(EveryDefect, TheImageHoldsWhatCanBeReadAndTheMapfileTheRest) {
    const Board board = GetParam();
    // Twelve cylinders and 4 heads are what FLAWS and lba_of are written for, and the sectors per
    // track are left at the default, checked as 36 further down. With --no-defects the rows of
    // FLAWS are the drive's only defects.
    RescueDrive drive({"--cylinders", "12", "--heads", "4", "--no-defects", "--chip", board.chip, "--ecc-span",
                       std::to_string(board.span)});
    add_flaws(drive);
    // Taken after the flaws are added and before the rescue starts, so that whatever the setup did
    // to the drive is in both counts and cancels out.
    const nlohmann::json before = drive.info();
    const auto r = drive.rescue({"--json", "disk.img", "disk.map"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const nlohmann::json after = drive.info();

    // Nothing was written to the drive, nor sent that could write.
    EXPECT_EQ(rescue_test::media_changing_commands(after), rescue_test::media_changing_commands(before));
    EXPECT_EQ(after["sectors_written"], before["sectors_written"]);

    const std::uint64_t total = drive.shape().total();
    // The pointers refer to the constant table, so they stay valid for the whole test. A second
    // row for the same sector would replace the first here, so the rows must name different
    // sectors.
    std::map<std::uint64_t, const Flaw*> flaws;
    for (const Flaw& f : FLAWS) flaws[lba_of(f)] = &f;
    // Sectors without a flaw are expected to read. Any span other than 5 is judged by the span11
    // column, so a board with a third span would need a column of its own.
    const auto expected = [&](std::uint64_t lba) {
        const auto it = flaws.find(lba);
        if (it == flaws.end()) return Outcome::Read;
        return board.span == 5 ? it->second->span5 : it->second->span11;
    };

    // The image: the data wherever it was read or corrected here, zeros
    // where it could not be.
    const std::string image = test_support::read_file(drive.file("disk.img"));
    // Fatal, because substr throws when a sector starts past the end of a short image.
    ASSERT_EQ(image.size(), total * SECTOR_BYTES);
    const std::string zeros(SECTOR_BYTES, '\0');
    for (std::uint64_t lba = 0; lba < total; ++lba) {
        const std::string sector = image.substr(lba * SECTOR_BYTES, SECTOR_BYTES);
        // CorrectedHere goes to the else branch: the image must hold the drive's exact data even
        // though the mapfile calls the sector bad.
        if (expected(lba) == Outcome::Bad)
            EXPECT_EQ(sector, zeros) << "sector " << lba;
        else
            EXPECT_EQ(sector, drive.data(lba)) << "sector " << lba;
    }

    // The mapfile: finished where read, a bad sector wherever the data is
    // not certain, corrected here or not.
    std::set<std::uint64_t> bad_expected;
    std::set<std::uint64_t> corrected_expected;
    // With span 5, eight rows are not Read and three of those are CorrectedHere; with span 11 it
    // is six and one. Corrected sectors go into both sets.
    for (const Flaw& f : FLAWS) {
        const Outcome o = board.span == 5 ? f.span5 : f.span11;
        if (o != Outcome::Read) bad_expected.insert(lba_of(f));
        if (o == Outcome::CorrectedHere) corrected_expected.insert(lba_of(f));
    }
    const rescue::RescueState state = read_back(drive.file("disk.map"), drive.shape());
    EXPECT_EQ(sectors_with(state, rescue::Status::BadSector), bad_expected);
    // Together with the line above, this accounts for the whole drive: of 1728 sectors, 1720 are
    // finished with span 5 and 1722 with span 11, which leaves none untried, untrimmed or
    // unscraped.
    EXPECT_EQ(state.map.total(rescue::Status::Finished), total - bad_expected.size());
    EXPECT_EQ(state.phase, rescue::Phase::Finished);
    std::set<std::uint64_t> ddrescue_bad;
    // The checks inside run only when the listing succeeds; otherwise the mapfile is judged by
    // this program's own parser alone.
    if (rescue_test::ddrescuelog_list(drive.file("disk.map"), "-", ddrescue_bad)) {
        EXPECT_EQ(ddrescue_bad, bad_expected);
        std::string summary;
        EXPECT_EQ(rescue_test::ddrescuelog_status(drive.file("disk.map"), summary), 0) << summary;
        // ddrescuelog counts in bytes, so eight bad sectors of 512 bytes show as 4096 B. The
        // spaces after the label are part of the match and follow that tool's layout.
        EXPECT_NE(summary.find("bad-sector:     " + std::to_string(bad_expected.size() * SECTOR_BYTES) + " B"),
                  std::string::npos)
            << summary;
    }

    // The sectors corrected here, listed apart with their burst.
    const nlohmann::json summary = nlohmann::json::parse(r.output);
    std::set<std::uint64_t> corrected;
    for (const auto& c : summary["corrected-here"]) {
        const std::uint64_t lba = c["lba"];
        corrected.insert(lba);
        // Must come before the lookups below: indexing the map with an unknown sector would insert
        // a null pointer, which the next line would follow.
        ASSERT_TRUE(flaws.count(lba)) << lba;
        EXPECT_EQ(c["burst-bits"], flaws[lba]->bits);
        // The offset counts from the start of the data field and runs on into the check bytes, so
        // the flaw on cylinder 5 is reported at byte 514, past the 512 bytes of data.
        EXPECT_EQ(c["byte"], flaws[lba]->offset);
        // The longer the burst corrected, the fewer wrong bits the result is sure for: a 9-bit
        // burst gives 15 and a 12-bit burst gives 12.
        EXPECT_EQ(c["exact-for-errors-up-to"], 24 - flaws[lba]->bits);
        EXPECT_EQ(c["cylinder"], flaws[lba]->cylinder);
        EXPECT_EQ(c["sector"], flaws[lba]->slot + 1);
    }
    // The loop above only checks the entries that are there and would pass on an empty list;
    // comparing the sets catches a corrected sector that was left out.
    EXPECT_EQ(corrected, corrected_expected);
    std::set<std::uint64_t> noted;
    // The mapfile must carry the corrected sectors too, since a later run has only that file to
    // learn them from.
    for (const auto& [lba, c] : state.corrected) noted.insert(lba);
    EXPECT_EQ(noted, corrected_expected);
    EXPECT_EQ(summary["finished"], true);
    EXPECT_EQ(summary["bad-sector"], bad_expected.size() * SECTOR_BYTES);
    EXPECT_EQ(summary["geometry"]["source"], "configuration block");
    EXPECT_EQ(summary["geometry"]["sectors"], 36);

    expect_like_the_export(drive, state, image);

    // Standard error: each phase, then the one-line summary.
    for (const char* phase : {"Copying non-tried blocks... Pass 1 (forwards): ipos ", "Trimming failed blocks...",
                              "Scraping failed blocks...", "Recovering bad sectors...", "Finished: ipos"})
        EXPECT_NE(r.errors.find(phase), std::string::npos) << phase << "\n" << r.errors;
    // The text ends with a newline, so the search starts one character before it and finds the end
    // of the previous line. For "a\nb\n" it starts at index 2, finds index 1 and yields "b\n";
    // with no earlier newline, npos + 1 is 0 and the whole text is taken.
    const std::string last = r.errors.substr(r.errors.rfind('\n', r.errors.size() - 2) + 1);
    EXPECT_EQ(last.rfind("cv4900-rescue: finished: rescued ", 0), 0u) << last;
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryDefect, ::testing::Values(Board{"8430", 5}, Board{"8450", 11}),
                         [](const ::testing::TestParamInfo<Board>& info) {
                             // The suffix becomes part of the test's name, such as chip8430_span5,
                             // so it may hold only letters, digits and underscores.
                             return std::string("chip") + info.param.chip + "_span" + std::to_string(info.param.span);
                         });

// The commands the rescue sends only ever read, and a sector whose ID is
// not found is tried again after seeks to the cylinders beside it and a
// recalibration before it is given up.
TEST(Rescue, SendsOnlyCommandsThatReadAndSeeksAwayFromAMissingId) {
    RescueDrive drive({"--cylinders", "12", "--heads", "4", "--no-defects"});
    // Slot 0 holds sector 1, which is the sector number looked for in the journal below. Cylinder
    // 6 has a neighbour on both sides, so both seeks away from it are possible.
    drive.add_defect({"--cylinder", "6", "--head", "1", "--slot", "0", "--field", "id", "--bits", "8"});
    const auto r = drive.rescue({"disk.img", "disk.map"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    std::vector<std::string> tail;  // what followed the first read with retries of the sector
    for (const nlohmann::json& record : drive.journal()) {
        const int opcode = record["opcode"];
        // Seeks and recalibrations are recognised by the high half of the opcode alone, whatever
        // the low half holds. For reads only bit 0 is masked off, and that bit being clear means
        // the drive retries by itself.
        const int group = opcode & 0xF0;
        const bool reads = (opcode & 0xFE) == 0x20 || (opcode & 0xFE) == 0x22;
        EXPECT_TRUE(reads || group == 0x10 || group == 0x70 || opcode == 0x91 || opcode == 0xEC)
            << "command " << record["command"];
        const bool at_sector = record["cylinder"] == 6 && record["head"] == 1 && record["sector"] == 1;
        const bool with_retries = (opcode & 0x01) == 0;
        // Seeks and recalibrations are collected from the whole journal, not just around the bad
        // sector, so the comparison at the end also shows that the run made no others. Reads of
        // the sector without retries are left out.
        if (group == 0x70) tail.push_back("seek " + std::to_string(record["cylinder"].get<int>()));
        if (group == 0x10) tail.push_back("recalibrate");
        if (reads && at_sector && with_retries)
            tail.push_back(std::string(record["result"].get<std::string>()) + " " +
                           record["command"].get<std::string>());
    }
    // Four tries in all, with a different head movement between each two: up to cylinder 7, down
    // to cylinder 5, then a recalibration.
    const std::vector<std::string> expected = {"ID not found read", "seek 7",      "ID not found read", "seek 5",
                                               "ID not found read", "recalibrate", "ID not found read"};
    EXPECT_EQ(tail, expected);
}

// A run on a drive with its factory defects, hard and intermittent: the
// sectors a hard defect makes unreadable are the mapfile's bad sectors.
TEST(Rescue, FactoryDefectsAreTheBadSectors) {
    RescueDrive drive({"--cylinders", "750", "--heads", "4"});
    const nlohmann::json defects =
        nlohmann::json::parse(test_support::sim_tool(drive.machine(), {"defects", "list", "--json"}))["defects"];
    ASSERT_FALSE(defects.empty());
    // Slots of 578 bytes: ID 0-19, data mark 32-45, data and check bytes 46-564.
    std::set<std::uint64_t> bad_expected;
    bool hard_long = false;
    for (const auto& d : defects) {
        // A defect that shows only some of the time is expected to be read on a later try, so it
        // adds no bad sector.
        if (d["probability"].get<double>() < 1.0) continue;
        const int byte = d["byte"], bits = d["bits"];
        // The byte counts along the track from its start: byte 1250 lies in slot 2 at offset 94,
        // which is byte 48 of that slot's data field.
        const int slot = byte / 578, offset = byte % 578;
        // The end is rounded up to a whole byte: 12 bits from offset 570 end at byte 572. The
        // defect has to end inside its slot, or it could spoil a second sector that the sum below
        // would not name.
        ASSERT_LT((offset * 8 + bits + 7) / 8, 578) << "a defect across two slots";
        const bool data_field = offset >= 46 && offset < 565;
        // These harm no sector: defects after the last slot, in the gap between ID and data mark,
        // or behind the check bytes, and data bursts the board corrects itself. So 3 bits at
        // offset 100 are dropped, while 3 bits at offset 10 lie in the ID and make the sector bad.
        if (slot >= 36 || (data_field && bits <= 5) || (!data_field && offset >= 20 && offset < 32) || offset >= 565)
            continue;
        // Bursts of 6 to 12 bits in the data are bad in the mapfile but can be corrected here;
        // longer ones cannot, and the test wants at least one of those.
        hard_long = hard_long || bits > 12;
        // Being a set, this counts a sector with two defects once, as the mapfile does.
        bad_expected.insert((static_cast<std::uint64_t>(d["cylinder"].get<int>()) * 4 + d["head"].get<int>()) * 36 +
                            slot);
    }
    ASSERT_TRUE(hard_long) << "the factory list should hold an uncorrectable defect";
    const auto r = drive.rescue({"disk.img", "disk.map"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const std::uint64_t total = drive.shape().total();
    const rescue::RescueState state = read_back(drive.file("disk.map"), drive.shape());
    EXPECT_EQ(sectors_with(state, rescue::Status::BadSector), bad_expected);
    const std::string image = test_support::read_file(drive.file("disk.img"));
    ASSERT_EQ(image.size(), total * SECTOR_BYTES);
    for (std::uint64_t lba = 0; lba < total; ++lba) {
        // Corrected sectors are named separately because their status in the map is bad, and their
        // data must be right all the same.
        if (state.map.status_of(lba) == rescue::Status::Finished || state.corrected.count(lba)) {
            ASSERT_EQ(image.compare(lba * SECTOR_BYTES, SECTOR_BYTES, drive.data(lba)), 0) << "sector " << lba;
        }
    }
    expect_like_the_export(drive, state, image);
}

// The second drive of a two-drive board: its own data, by its own commands.
TEST(Rescue, ImagesTheDriveItIsGiven) {
    RescueDrive drive({"--cylinders", "6", "--heads", "2", "--no-defects", "--drives", "2"});
    const auto r = drive.rescue({"--drive", "1", "disk1.img", "disk1.map"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_TRUE(rescue_test::same_image(test_support::read_file(drive.file("disk1.img")), drive.all_data(1)));
    // Without this, an image of drive 0 could pass the check above if both drives happened to hold
    // the same data.
    EXPECT_NE(drive.all_data(1), drive.all_data(0));
    for (const nlohmann::json& record : drive.journal()) {
        // The journal holds the program's name in this shortened form. Commands sent by other
        // programs are passed over, as they may address either drive.
        if (record["program"] == "cv4900-resc") { EXPECT_EQ(record["drive"], 1) << record.dump(); }
    }
}

// --geometry lays the image out by the sectors the user knows the tracks
// were formatted with, and says so when the drive tells another.
TEST(Rescue, TheGeometryGivenLaysTheImageOut) {
    RescueDrive drive({"--cylinders", "6", "--heads", "2", "--no-defects"});
    const auto r = drive.rescue({"--geometry", "6,2,30", "disk.img", "disk.map"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.errors.find("cv4900-rescue: the drive's configuration block gives 6,2,36; imaging by --geometry "
                            "6,2,30 as given\n"),
              std::string::npos)
        << r.errors;
    const std::string image = test_support::read_file(drive.file("disk.img"));
    ASSERT_EQ(image.size(), 6u * 2 * 30 * SECTOR_BYTES);
    // The two sides count differently: the image has 30 sectors to a track and the drive 36.
    // Cylinder 1, head 0, sector 1 is sector 60 of the image but sector 72 of the drive.
    for (int c = 0; c < 6; ++c)
        for (int h = 0; h < 2; ++h)
            for (int s = 1; s <= 30; ++s)
                ASSERT_EQ(image.substr(((c * 2 + h) * 30 + s - 1) * SECTOR_BYTES, SECTOR_BYTES),
                          drive.data(drive.shape().lba(c, h, s)))
                    << c << "/" << h << "/" << s;
    // The mapfile remembers the geometry; another is refused on the next run.
    const auto again = drive.rescue({"disk.img", "disk.map"});
    // Without --geometry this run would take 36 sectors from the drive, and the same offset in the
    // image would then mean another sector, so going on would mix two layouts in one file.
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(again.errors,
              "cv4900-rescue: disk.map: the image it goes with is laid out by the geometry 6,2,30; this "
              "run lays it out by 6,2,36\n");
}

// Paths and files that would destroy the drive being rescued, or the
// rescue itself, are refused before anything is read or written.
struct Refusal {
    const char* name;
    // MACHINE is replaced here only at the start of an argument, but anywhere in the message.
    std::vector<std::string> args;
    std::string message;  // the whole of standard error; MACHINE stands for the machine directory
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NothingIsTouched) {
    RescueDrive drive({"--cylinders", "2", "--heads", "2", "--no-defects"});
    const std::string m = drive.machine();
    test_support::write_file(drive.file("garbage.map"), "this is not a mapfile\n");
    // It has to exist, though empty, for the case that names it as both image and mapfile.
    test_support::write_file(drive.file("same"), "");
    ASSERT_EQ(symlink((m + "/media.img").c_str(), drive.file("media-link.img").c_str()), 0);
    // The link leads to a file that is no mapfile, so the message expected for this case also
    // shows that the link is refused before its contents are parsed.
    ASSERT_EQ(symlink(drive.file("garbage.map").c_str(), drive.file("link.map").c_str()), 0);
    mkdir(drive.file("folder").c_str(), 0755);
    // Creates the snapshot directory that two of the cases point into.
    test_support::sim_tool(m, {"snapshot", "save", "keep"});
    const std::string media_before = test_support::read_file(m + "/media.img");
    const std::string toml_before = test_support::read_file(m + "/machine.toml");

    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (a.rfind("MACHINE", 0) == 0) a = m + a.substr(7);
        args.push_back(a);
    }
    const auto r = drive.rescue(args);
    std::string message = GetParam().message;
    // Runs until no MACHINE is left in the message, so the machine's own path must not contain
    // that word.
    for (std::size_t at; (at = message.find("MACHINE")) != std::string::npos;) message.replace(at, 7, m);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, message);
    EXPECT_EQ(test_support::read_file(m + "/media.img"), media_before);
    EXPECT_EQ(test_support::read_file(m + "/machine.toml"), toml_before);
    // The names the cases try to create inside the machine; access gives -1 when the file does not
    // exist, so a file created and then left behind by a refusal would show here.
    EXPECT_EQ(access((m + "/new.img").c_str(), F_OK), -1);
    EXPECT_EQ(access((m + "/snapshots/keep/new.img").c_str(), F_OK), -1);
    EXPECT_EQ(access((m + "/new.map").c_str(), F_OK), -1);
}

// Paths that exist are refused as files of the machine and new ones by the directory they would
// lie in, hence two wordings. Each name becomes a test name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"the_media_image",
                {"MACHINE/media.img", "disk.map"},
                "cv4900-rescue: MACHINE/media.img is one of the files of the machine being rescued; choose a path "
                "outside the machine\n"},
        Refusal{"a_link_to_the_media_image",
                {"media-link.img", "disk.map"},
                "cv4900-rescue: media-link.img is one of the files of the machine being rescued; choose a path "
                "outside the machine\n"},
        Refusal{"a_new_image_in_the_machine",
                {"MACHINE/new.img", "disk.map"},
                "cv4900-rescue: MACHINE/new.img lies in the directory of the machine being rescued; choose a path "
                "outside the machine\n"},
        Refusal{"the_machine_description",
                {"disk.img", "MACHINE/machine.toml"},
                "cv4900-rescue: MACHINE/machine.toml is one of the files of the machine being rescued; choose a path "
                "outside the machine\n"},
        Refusal{"a_new_mapfile_in_the_machine",
                {"disk.img", "MACHINE/new.map"},
                "cv4900-rescue: MACHINE/new.map lies in the directory of the machine being rescued; choose a path "
                "outside the machine\n"},
        Refusal{"a_snapshots_image",
                {"MACHINE/snapshots/keep/media.img", "disk.map"},
                "cv4900-rescue: MACHINE/snapshots/keep/media.img is one of the files of the machine being rescued; "
                "choose a path outside the machine\n"},
        Refusal{"a_new_image_among_the_snapshots",
                {"MACHINE/snapshots/keep/new.img", "disk.map"},
                "cv4900-rescue: MACHINE/snapshots/keep/new.img lies in the directory of the machine being rescued; "
                "choose a path outside the machine\n"},
        Refusal{"one_file_for_both", {"same", "same"}, "cv4900-rescue: IMAGE and MAPFILE are the same file\n"},
        Refusal{"a_directory",
                {"folder", "disk.map"},
                "cv4900-rescue: folder is not a plain file (the image is written to a file, never to a device)\n"},
        Refusal{"a_mapfile_link",
                {"disk.img", "link.map"},
                "cv4900-rescue: link.map is a symbolic link; name the mapfile itself\n"},
        Refusal{"not_a_mapfile",
                {"disk.img", "garbage.map"},
                "cv4900-rescue: garbage.map: line 1: should hold three fields\n"},
        Refusal{"a_drive_that_is_not_there",
                {"--drive", "1", "disk.img", "disk.map"},
                "cv4900-rescue: drive 1 does not answer (status 0x00)\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Rescue, AnImageThatIsNotTheMapfilesIsRefused) {
    RescueDrive drive({"--cylinders", "2", "--heads", "2", "--no-defects"});
    ASSERT_EQ(drive.rescue({"disk.img", "disk.map"}).exit_status, 0);
    // A complete image of this drive is 2 * 2 * 36 sectors of 512 bytes, 73728 bytes, so 1000
    // bytes cannot hold what the mapfile counts as rescued.
    ASSERT_EQ(truncate(drive.file("disk.img").c_str(), 1000), 0);
    const auto r = drive.rescue({"disk.img", "disk.map"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors,
              "cv4900-rescue: disk.img is 1000 bytes, but disk.map has data rescued up to byte 73728: give "
              "the image that goes with this mapfile\n");
    unlink(drive.file("disk.img").c_str());
    const auto missing = drive.rescue({"disk.img", "disk.map"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.errors,
              "cv4900-rescue: disk.img does not exist, but disk.map has data rescued up to byte "
              "73728: give the image that goes with this mapfile\n");
    // The refusal must come before the image is opened for writing, or an empty file would be left
    // in its place.
    EXPECT_EQ(access(drive.file("disk.img").c_str(), F_OK), -1);
}

// A command line the program cannot use ends with status 2 and the usage.
TEST(Rescue, UsageErrors) {
    RescueDrive drive({"--cylinders", "2", "--heads", "2", "--no-defects"});
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"disk.img"},
                                                         {"--frobnicate", "disk.img", "disk.map"},
                                                         {"--drive", "2", "disk.img", "disk.map"},
                                                         {"--geometry", "0,2,36", "disk.img", "disk.map"},
                                                         {"--geometry", "2,17,36", "disk.img", "disk.map"},
                                                         {"--retry-passes", "-1", "disk.img", "disk.map"},
                                                         {"disk.img", "disk.map", "extra"}};
    for (const auto& args : cases) {
        const auto r = drive.rescue(args);
        EXPECT_EQ(r.exit_status, 2) << ::testing::PrintToString(args) << r.errors;
        EXPECT_NE(r.errors.find("Usage: cv4900-rescue "), std::string::npos) << r.errors;
        // The cases share one directory, and none of them may get as far as creating a mapfile.
        EXPECT_EQ(access(drive.file("disk.map").c_str(), F_OK), -1);
    }
    const auto version = drive.rescue({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.output, "cv4900-rescue " CV4900_VERSION "\n");

    // What cannot be written is not reported as done.
    for (const char* option : {"--help", "--version"}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Each write to /dev/full fails with "no space left", so the program has to notice the
        // failure, including one that appears only when buffered output is flushed.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, drive.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = test_support::spawn_program("cv4900-rescue", {option}, {}, actions);
        posix_spawn_file_actions_destroy(&actions);
        // Fatal, because waitpid with -1 would wait for any child instead of this one.
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit code means something only if the program ended by itself, so that is tested
        // first; death by a signal counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option;
        EXPECT_EQ(test_support::read_file(drive.file("errors")),
                  "cv4900-rescue: cannot write to standard output: No space left on device\n");
    }
}

}  // namespace
