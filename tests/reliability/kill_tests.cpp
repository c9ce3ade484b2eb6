// SPDX-License-Identifier: MIT
// Programs killed with SIGKILL in the middle of a whole-drive write or a
// drive format: everything they finished is on the drive afterwards, every
// track they touched is whole, and the next program opens the machine at
// once (the kernel dropped the lock).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/media_image.h"
#include "tests/support/run_program.h"

namespace {

using test_support::TempDir;

// A program started on a machine with standard input from a file and
// standard output into one, so the test can watch its progress.
class Started {
public:
    Started(const std::string& program, const std::vector<std::string>& args, const std::string& machine,
            const std::string& work_dir, const std::string& input_path, const std::string& output_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
        pid_ = test_support::spawn_program(program, args, {"CV4900_MACHINE=" + machine}, actions);
        EXPECT_GT(pid_, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid_ > 0) kill_now();
    }

    // Waits (up to 60 s) until `ready` holds; false if the program ended first.
    bool wait_until(const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready()) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }

    // SIGKILL: no handler runs, nothing is saved or flushed by the program.
    void kill_now() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        pid_ = -1;
    }

    // SIGKILL, unless the program has ended already; true when it was killed.
    bool kill_if_running() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
};

nlohmann::json sim_json(const std::string& machine, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--json"};
    all.insert(all.end(), args.begin(), args.end());
    return nlohmann::json::parse(test_support::sim_tool(machine, all));
}

std::string sector_data(const std::string& machine, int cylinder, int head, int sector) {
    return sim_json(machine,
                    {"sector", std::to_string(cylinder), std::to_string(head), std::to_string(sector)})["data"];
}

int slot_count(const std::string& machine, int cylinder, int head) {
    return static_cast<int>(
        sim_json(machine, {"track", std::to_string(cylinder), std::to_string(head)})["slots"].size());
}

// How many of the first tracks' entries in the table hold a format (the
// first sweep of a format reaches them first).
int formatted_entries(const std::string& image, int cylinders, int heads) {
    constexpr std::size_t LOOKED_AT = 128;
    std::vector<sim::TrackEntry> entries(LOOKED_AT);
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = pread(fd, entries.data(), LOOKED_AT * sizeof(sim::TrackEntry),
                            static_cast<off_t>(sim::table_offset_for(cylinders, heads)));
    close(fd);
    int formatted = 0;
    for (std::size_t k = 0; n > 0 && k < static_cast<std::size_t>(n) / sizeof(sim::TrackEntry); ++k)
        if (entries[k].state == sim::ENTRY_ZERO_FORMAT) ++formatted;
    return formatted;
}

// The machine is free and sound: the simulator tool and vex both open it,
// and a read of a sector that was written finds it.
void expect_machine_opens_cleanly(const TempDir& dir, const std::string& machine, const std::string& read_line) {
    test_support::RunOptions info;
    info.args = {"--machine", machine, "info"};
    info.input_is_null = true;
    const auto r = test_support::run_program("cv4900-sim", info);
    EXPECT_EQ(r.exit_status, 0) << r.errors;

    test_support::RunOptions vex;
    vex.input = read_line;
    vex.machine = machine;
    vex.work_dir = dir.path();
    const auto v = test_support::run_program("vex", vex);
    EXPECT_EQ(v.exit_status, 0) << v.errors;
    EXPECT_EQ(v.errors, "");
    EXPECT_EQ(v.output.find("ERROR"), std::string::npos) << v.output;
}

constexpr int HEADS = 9;
constexpr int SECTORS = 36;

// Every track record in the image is either untouched (factory format) or
// recorded with all its slots numbered 1..36 in order.
void expect_every_track_whole(const std::string& image, int tracks) {
    const std::string bytes = test_support::read_file(image);
    ASSERT_EQ(bytes.size(), sim::image_bytes(tracks / HEADS, HEADS));
    for (int t = 0; t < tracks; ++t) {
        sim::TrackRecord record;
        std::memcpy(&record, bytes.data() + sim::IMAGE_HEADER_BYTES + t * sizeof record, sizeof record);
        if (record.state == sim::TRACK_FACTORY) continue;
        EXPECT_EQ(record.state, sim::TRACK_RECORDED) << "track " << t;
        EXPECT_EQ(record.slot_count, SECTORS) << "track " << t;
        int numbered = 0;
        for (int k = 0; k < SECTORS; ++k) numbered += record.slots[k].sector == k + 1 && record.slots[k].flag == 0;
        EXPECT_EQ(numbered, SECTORS) << "track " << t;
    }
}

TEST(KilledProgram, WriteAllKeepsEveryWriteItFinished) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "400", "--no-defects"});
    test_support::write_file(dir.file("wa.cmd"), "cyl:400\npat:10\nfill:c3a5\nwa\n");
    test_support::write_file(dir.file("empty"), "");

    // Progress marks reach the output file a buffer at a time; every mark
    // seen is a write that had finished before it was printed.
    const std::string output = dir.file("out");
    auto marks = [&] {
        const std::string text = test_support::read_file(output);
        const std::size_t start = text.find(" wa\n");
        if (start == std::string::npos) return 0;
        int n = 0;
        for (std::size_t i = start + 4; i < text.size(); ++i) n += text[i] == '.';
        return n;
    };
    {
        Started vex("vex", {"wa.cmd"}, machine, dir.path(), dir.file("empty"), output);
        ASSERT_TRUE(vex.wait_until([&] { return marks() >= 8000; })) << "vex ended before it could be killed";
        vex.kill_now();
    }
    const int finished = marks();
    ASSERT_LT(finished, 400 * HEADS * SECTORS) << "the scan ran to its end before the kill";

    const std::string pattern = [] {
        std::string p;
        for (int i = 0; i < 256; ++i) p += "a5c3";
        return p;
    }();
    std::mt19937 pick(9);
    std::vector<int> writes{0, finished / 2, finished - 1};
    for (int i = 0; i < 20; ++i) writes.push_back(static_cast<int>(pick() % static_cast<unsigned>(finished)));
    for (const int k : writes) {
        const int cylinder = k / (HEADS * SECTORS);
        const int head = k / SECTORS % HEADS;
        const int sector = k % SECTORS + 1;
        SCOPED_TRACE("write " + std::to_string(k));
        EXPECT_EQ(sector_data(machine, cylinder, head, sector), pattern);
    }
    expect_machine_opens_cleanly(dir, machine, "c:0,h:0,s:1,r\nc:1,h:5,s:20,r\n");
}

TEST(KilledProgram, FormatKeepsEveryTrackItFinishedAndTouchesNoOther) {
    constexpr int CYLINDERS = 969;
    constexpr int TRACKS = CYLINDERS * HEADS;
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--no-defects"});
    // A sector written before the format, on the last track.
    test_support::write_file(dir.file("w.cmd"), "c:968,h:8,s:5,pat:10,fill:7e81,w\n");
    test_support::RunOptions write;
    write.args = {"w.cmd"};
    write.machine = machine;
    write.work_dir = dir.path();
    ASSERT_EQ(test_support::run_program("vex", write).exit_status, 0);
    const std::string before = sector_data(machine, 968, 8, 5);

    // The dialog taken as given on the command line, then Format disk.
    test_support::write_file(dir.file("keys"), std::string(9, '\r') + "\r");
    const std::string image = machine + "/media.img";
    {
        Started velta("velta", {"0", std::to_string(CYLINDERS), "9", "17"}, machine, dir.path(), dir.file("keys"),
                      dir.file("out"));
        // A format writes the track's 128-byte entry in the table of tracks:
        // wait for a few dozen, two pages of the table.
        ASSERT_TRUE(velta.wait_until([&] { return formatted_entries(image, CYLINDERS, HEADS) >= 2 * 4096 / 128; }))
            << "velta ended before it could be killed";
        velta.kill_now();
    }

    // velta formats heads 0 to 7 over every cylinder, then head 8 over
    // every cylinder (head 8 needs head-select bit 3, which a recalibration
    // sets up). Track t in that order:
    auto track_at = [](int t) {
        constexpr int FIRST_SWEEP = CYLINDERS * 8;
        return t < FIRST_SWEEP ? std::pair{t / 8, t % 8} : std::pair{t - FIRST_SWEEP, 8};
    };
    auto slots_at = [&](int t) {
        const auto [cylinder, head] = track_at(t);
        return slot_count(machine, cylinder, head);
    };
    // The format goes track by track in that order; find where it stopped.
    auto formatted = [&](int t) { return slots_at(t) == 17; };
    int low = 0;
    int high = TRACKS;  // first track not formatted
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (formatted(middle))
            low = middle + 1;
        else
            high = middle;
    }
    const int boundary = low;
    ASSERT_GT(boundary, 10);
    ASSERT_LT(boundary, TRACKS - 1) << "the format ran to its end before the kill";

    // Every track before it has the new format, every one after it the old.
    std::mt19937 pick(17);
    for (int i = 0; i < 15; ++i) {
        const int done = static_cast<int>(pick() % static_cast<unsigned>(boundary - 1));
        const int untouched = boundary + 1 + static_cast<int>(pick() % static_cast<unsigned>(TRACKS - boundary - 1));
        EXPECT_EQ(slots_at(done), 17) << "track " << done;
        EXPECT_EQ(slots_at(untouched), SECTORS) << "track " << untouched;
    }
    EXPECT_EQ(sector_data(machine, 968, 8, 5), before);
    expect_machine_opens_cleanly(dir, machine, "sectors:17\nc:0,h:0,s:1,r\nc:968,h:8,s:5,r\n");
}

// Writes over fresh machines, each killed at a random moment of its scan:
// whatever track the kill caught, every track is whole afterwards.
TEST(KilledProgram, AWriteScanOnAFreshMachineLeavesEveryTrackWhole) {
    // Large enough that the scan outlasts the longest wait before the kill
    // (polls are answered in one step, so a scan of a few cylinders ends
    // within milliseconds).
    constexpr int CYLINDERS = 200;
    constexpr int TRIALS = 24;
    std::mt19937 pick(4900);
    int killed = 0;
    for (int trial = 0; trial < TRIALS; ++trial) {
        const std::string scan = trial % 2 == 0 ? "wa" : "rt";
        SCOPED_TRACE(scan + " trial " + std::to_string(trial));
        TempDir dir;
        const std::string machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", std::to_string(CYLINDERS), "--no-defects"});
        test_support::write_file(dir.file("scan.cmd"), "cyl:" + std::to_string(CYLINDERS) + "\n" + scan + "\n");
        test_support::write_file(dir.file("empty"), "");
        const std::string output = dir.file("out");
        {
            Started vex("vex", {"scan.cmd"}, machine, dir.path(), dir.file("empty"), output);
            // The scan starts once its command line is echoed.
            vex.wait_until(
                [&] { return test_support::read_file(output).find(" " + scan + "\n") != std::string::npos; });
            std::this_thread::sleep_for(std::chrono::microseconds(pick() % 40000));
            killed += vex.kill_if_running();
        }
        expect_every_track_whole(machine + "/media.img", CYLINDERS * HEADS);
        test_support::RunOptions info;
        info.args = {"--machine", machine, "info"};
        info.input_is_null = true;
        EXPECT_EQ(test_support::run_program("cv4900-sim", info).exit_status, 0);
    }
    // Most kills land inside the scan; the checks hold for the rest too.
    EXPECT_GT(killed, 0);
}

}  // namespace
