// SPDX-License-Identifier: MIT
// The disk holding the machine fills up while vex or velta writes: the
// programs go on, every write the disk cannot take ends with write fault,
// standard error says once that the disk is full, and nothing stored is
// touched. When the command journal finds no room, the program says once
// that it records nothing more, and the reports built on the journal say
// from when their history is incomplete. The disk is a small tmpfs mounted
// for the test (root only; the tests skip where mounting is not permitted).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

constexpr int CYLINDERS = 20;
constexpr int HEADS = 9;
// Room for the machine's small files and some 25 of its 180 track records.
constexpr const char* DISK_SIZE = "size=512k";
const std::string FULL_MESSAGE_END = " is full; the write ended with write fault\n";
// The journal takes its file a megabyte at a time; it stops at the first
// block this disk has no room for.
const std::string JOURNAL_STOP_END = " on: the filesystem is full\n";

class FullDisk : public ::testing::Test {
protected:
    virtual const char* disk_size() const { return DISK_SIZE; }

    void SetUp() override {
        disk = dir.file("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, disk_size()) != 0)
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
        mounted = true;
        machine = disk + "/machine";
        test_support::make_machine(machine, {"--cylinders", std::to_string(CYLINDERS), "--no-defects"});
    }
    void TearDown() override {
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
    }

    test_support::ProgramResult run(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input) {
        test_support::RunOptions options;
        options.args = args;
        options.input = input;
        options.machine = machine;
        options.work_dir = dir.path();
        return test_support::run_program(program, options);
    }

    nlohmann::json sim_json(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--json"};
        all.insert(all.end(), args.begin(), args.end());
        return nlohmann::json::parse(test_support::sim_tool(machine, all));
    }

    // Fills the disk but for `bytes` (a multiple of its pages).
    void leave_room(off_t bytes) {
        const std::string filler = disk + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'x');
        while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {}
        const off_t size = lseek(fd, 0, SEEK_END) / 4096 * 4096;
        ASSERT_EQ(ftruncate(fd, size - bytes), 0);
        close(fd);
    }

    int slots_on(int cylinder, int head) {
        return static_cast<int>(sim_json({"track", std::to_string(cylinder), std::to_string(head)})["slots"].size());
    }

    std::string data_of(int cylinder, int head, int sector) {
        return sim_json({"sector", std::to_string(cylinder), std::to_string(head), std::to_string(sector)})["data"];
    }

    // The journal had no room from the first command on; the media image
    // from the write the disk could not take.
    void expect_disk_full_said_once(const std::string& errors) {
        const std::string journal_stop = "cv4900: the command journal " + machine + "/journal.bin records nothing";
        ASSERT_EQ(errors.rfind(journal_stop, 0), 0u) << errors;
        const std::size_t media = errors.find('\n') + 1;
        EXPECT_EQ(errors.substr(media - JOURNAL_STOP_END.size(), JOURNAL_STOP_END.size()), JOURNAL_STOP_END);
        EXPECT_EQ(errors.substr(media), "cv4900: the disk holding the machine " + machine + FULL_MESSAGE_END);
    }

    test_support::TempDir dir;
    std::string disk;
    std::string machine;
    bool mounted = false;
};

std::string repeated(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST_F(FullDisk, VexGoesOnAndEveryWriteTheDiskCannotTakeEndsWithWriteFault) {
    // The last track first, while there is room: it must keep its data.
    ASSERT_EQ(run("vex", {}, "c:19,h:8,s:5,pat:10,fill:7e81,w\n").exit_status, 0);

    // A scan stops at a key, so it runs from a command file.
    test_support::write_file(dir.file("wa.cmd"), "cyl:20\npat:10\nfill:c3a5\nwa\nc:19,h:8,s:5,r\n");
    const auto r = run("vex", {"wa.cmd"}, "");
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    expect_disk_full_said_once(r.errors);
    const std::size_t first_fault = r.output.find("write ERROR at C:");
    ASSERT_NE(first_fault, std::string::npos) << "the disk never filled";
    EXPECT_NE(r.output.find("Aborted-Command", first_fault), std::string::npos);

    // The first track the disk could not take is still in its factory
    // format; the one before it holds the scan's data, and the last track,
    // written before the disk filled, was written again by the scan.
    int cylinder = 0;
    int head = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str() + first_fault, "write ERROR at C: %d S: %*d H:%d", &cylinder, &head), 2);
    ASSERT_GT(cylinder * HEADS + head, 0);
    EXPECT_EQ(slots_on(cylinder, head), 36);
    EXPECT_EQ(data_of(cylinder, head, 36), std::string(1024, '0'));
    const int before = cylinder * HEADS + head - 1;
    EXPECT_EQ(data_of(before / HEADS, before % HEADS, 36), repeated("a5c3", 256));
    EXPECT_EQ(data_of(19, 8, 5), repeated("a5c3", 256));
    EXPECT_EQ(r.output.find("ERROR", r.output.rfind("s:5,r\n")), std::string::npos) << "the last read failed";
}

TEST_F(FullDisk, VeltaFormatsOnAndReportsTheTrackTheDiskCannotTake) {
    // A format takes 128 bytes of the table of tracks: room for the page of
    // the lock's holder file and one page of the table, 32 tracks.
    leave_room(8192);
    // The drive dialog as given on the command line, then Format disk.
    const auto r = run("velta", {"0", std::to_string(CYLINDERS), "9", "17"}, std::string(10, '\r'));
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    expect_disk_full_said_once(r.errors);
    EXPECT_NE(r.output.find("Error!!"), std::string::npos);
    // Formatted tracks have the new format, the tracks the disk could not
    // take keep the factory one.
    EXPECT_EQ(slots_on(0, 0), 17);
    EXPECT_EQ(slots_on(3, 4), 17);
    EXPECT_EQ(slots_on(3, 5), 36);
    EXPECT_EQ(slots_on(CYLINDERS - 1, 8), 36);
}

class FullJournalDisk : public FullDisk {
protected:
    const char* disk_size() const override { return "size=4m"; }
};

std::uint64_t commands_run(const nlohmann::json& info) {
    std::uint64_t n = 0;
    for (const auto& [opcode, count] : info["commands"].items()) n += count.get<std::uint64_t>();
    return n;
}

// vex's scan outgrows the room the journal's disk has left: the journal
// keeps what it could and counts the rest, vex says so once, and journal,
// map and the ddrescue export say from when their history is incomplete;
// with room again, the next program's journal stands the stretch in its
// ring and goes on.
TEST_F(FullJournalDisk, AStoppedJournalIsSaidOnceAndTheReportsSayFromWhenTheyLackHistory) {
    leave_room(1536 * 1024);
    test_support::write_file(dir.file("ra.cmd"), "cyl:20\nc:0,ra\nc:0,ra\nc:0,ra\n");
    const auto scan = run("vex", {"ra.cmd"}, "");
    EXPECT_EQ(scan.exit_status, 0) << scan.errors;
    const std::string said =
        "cv4900: the command journal " + machine + "/journal.bin records nothing from board clock ";
    ASSERT_EQ(scan.errors.rfind(said, 0), 0u) << scan.errors;
    EXPECT_EQ(scan.errors.size(), said.size() + std::string("00:00:00.000").size() + JOURNAL_STOP_END.size())
        << "said once: " << scan.errors;
    const std::string stopped_at = scan.errors.substr(said.size(), 12);

    const std::uint64_t commands = commands_run(sim_json({"info"}));
    const auto journal = run("cv4900-sim", {"--machine", machine, "journal"}, "");
    EXPECT_EQ(journal.exit_status, 0) << journal.errors;
    const auto recorded = static_cast<std::uint64_t>(std::count(journal.output.begin(), journal.output.end(), '\n'));
    ASSERT_GT(recorded, 0u);
    ASSERT_LT(recorded, commands);
    const std::string missing = std::to_string(commands - recorded) + " commands";
    EXPECT_EQ(journal.errors, "cv4900-sim: the journal has recorded nothing since board clock " + stopped_at +
                                  ", for want of room on its disk: " + missing + " so far are missing\n");

    const auto map = run("cv4900-sim", {"--machine", machine, "map", "--json"}, "");
    ASSERT_EQ(map.exit_status, 0) << map.errors;
    const nlohmann::json incomplete = nlohmann::json::parse(map.output)["journal_incomplete"];
    EXPECT_EQ(incomplete["from_clock"], stopped_at) << map.output;
    EXPECT_EQ(incomplete["unrecorded_commands"], commands - recorded);
    const std::string note =
        "the journal's history is incomplete from board clock " + stopped_at + " on: " + missing + " were not recorded";
    EXPECT_NE(map.errors.find(note), std::string::npos) << map.errors;
    const auto mapfile = run("cv4900-sim", {"--machine", machine, "defects", "export", "--format", "ddrescue"}, "");
    ASSERT_EQ(mapfile.exit_status, 0) << mapfile.errors;
    EXPECT_NE(mapfile.output.find("\n# Note: " + note), std::string::npos) << mapfile.output;
    EXPECT_NE(mapfile.errors.find(note), std::string::npos) << mapfile.errors;
    if (std::system("command -v ddrescuelog > /dev/null") == 0) {
        test_support::write_file(dir.file("drive.map"), mapfile.output);
        EXPECT_EQ(std::system(("ddrescuelog -t " + dir.file("drive.map") + " > /dev/null").c_str()), 0);
    }

    // Room again: the next program records, after the stretch.
    ASSERT_EQ(unlink((disk + "/filler").c_str()), 0);
    const auto read = run("vex", {}, "c:0,h:0,s:1,b:1,read\n");
    EXPECT_EQ(read.errors, "");
    const auto after = run("cv4900-sim", {"--machine", machine, "journal", "--json", "--tail", "1"}, "");
    ASSERT_EQ(after.exit_status, 0) << after.errors;
    EXPECT_EQ(nlohmann::json::parse(after.output)["number"], recorded + 1) << "the stretch stands at " << recorded;
    EXPECT_EQ(after.errors, "");
    const auto whole = run("cv4900-sim", {"--machine", machine, "journal"}, "");
    EXPECT_NE(whole.errors.find("the journal has no record of " + missing + " from board clock " + stopped_at + " to "),
              std::string::npos)
        << whole.errors;
    EXPECT_NE(whole.errors.find("(record " + std::to_string(recorded) + " stands for them)"), std::string::npos);
    const auto map_after = run("cv4900-sim", {"--machine", machine, "map", "--json"}, "");
    EXPECT_EQ(nlohmann::json::parse(map_after.output)["journal_incomplete"]["from_clock"], stopped_at);
}

}  // namespace
