// SPDX-License-Identifier: MIT
// A rescue stopped in every way a run can be (killed at any instant,
// Ctrl-C and the other stop signals, a file-size limit, a full disk)
// leaves a mapfile that matches the image and that ddrescue reads, and
// started again goes on where it was, never reading again what the
// mapfile says is rescued, to the same image an unbroken run makes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rescue/mapfile.h"
#include "tests/rescue/rescue_drive.h"

extern char** environ;

namespace {

using rescue_test::RescueDrive;
using rescue_test::SECTOR_BYTES;

// Flaws on a drive of 4 heads and 36 sectors: (cylinder, head, slot,
// field, bits); every second cylinder from 1 on, so that failing areas
// come all along the drive.
struct Flaw {
    int cylinder, head, slot;
    const char* field;
    int bits;
};

std::vector<Flaw> flaws_for(int cylinders) {
    static const char* const FIELDS[] = {"id", "data", "dam", "data", "data"};
    static const int BITS[] = {8, 30, 8, 9, 3};
    std::vector<Flaw> flaws;
    for (int c = 1, i = 0; c < cylinders; c += 2, ++i)
        flaws.push_back({c, i % 4, (i * 7) % 36, FIELDS[i % 5], BITS[i % 5]});
    return flaws;
}

void add_flaws(RescueDrive& drive, const std::vector<Flaw>& flaws) {
    for (const Flaw& f : flaws)
        drive.add_defect({"--cylinder", std::to_string(f.cylinder), "--head", std::to_string(f.head), "--slot",
                          std::to_string(f.slot), "--field", f.field, "--offset", "2", "--bits",
                          std::to_string(f.bits)});
}

rescue::Geometry geometry_of(const RescueDrive& drive) {
    return rescue::Geometry{drive.shape().cylinders, drive.shape().heads, drive.shape().sectors};
}

// The image a run that was never stopped makes: the data, but zeros in
// the sectors no read can get (ID, data mark, a burst past the code).
std::string unbroken_image(const RescueDrive& drive, const std::vector<Flaw>& flaws) {
    std::string image = drive.all_data();
    for (const Flaw& f : flaws) {
        if (std::string(f.field) == "data" && f.bits <= 12) continue;
        const std::uint64_t lba = drive.shape().lba(f.cylinder, f.head, f.slot + 1);
        image.replace(lba * SECTOR_BYTES, SECTOR_BYTES, std::string(SECTOR_BYTES, '\0'));
    }
    return image;
}

// The mapfile as it stands, which must match the image: every sector it
// says is rescued, or corrected here, holds the drive's data there.
rescue::RescueState expect_consistent(const RescueDrive& drive, const std::string& when,
                                      const std::string& image_path = "disk.img",
                                      const std::string& mapfile_path = "disk.map") {
    rescue::RescueState state;
    state.map = rescue::BlockMap(drive.shape().total());
    const std::string text = test_support::read_file(drive.file(mapfile_path));
    if (text.empty()) return state;
    std::string error;
    EXPECT_TRUE(rescue::parse_mapfile(text, geometry_of(drive), state, error)) << when << ": " << error;
    std::string summary;
    const int status = rescue_test::ddrescuelog_status(drive.file(mapfile_path), summary);
    if (status >= 0) { EXPECT_EQ(status, 0) << when << ": " << summary; }
    const std::string image = test_support::read_file(drive.file(image_path));
    for (const rescue::Block& b : state.map.blocks()) {
        if (b.status != rescue::Status::Finished) continue;
        EXPECT_GE(image.size(), b.end() * SECTOR_BYTES) << when;
        for (std::uint64_t s = b.first; s < b.end() && s * SECTOR_BYTES < image.size(); ++s)
            if (image.compare(s * SECTOR_BYTES, SECTOR_BYTES, drive.data(s)) != 0) {
                ADD_FAILURE() << when << ": sector " << s << " is rescued in the mapfile, not in the image";
                return state;
            }
    }
    for (const auto& [lba, c] : state.corrected)
        EXPECT_EQ(image.compare(lba * SECTOR_BYTES, SECTOR_BYTES, drive.data(lba)), 0) << when << ": sector " << lba;
    return state;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits for the program to end; its exit status, or 128 + the signal.
int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the program has ended, leaving it to be waited for.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the mapfile has been replaced `saves` times, or the program
// ended; true while it runs.
bool running_after_saves(pid_t pid, const std::string& mapfile, int saves) {
    ino_t seen = inode_of(mapfile);
    for (int waited = 0; waited < 200000 && saves > 0; ++waited) {
        if (ended(pid)) return false;
        const ino_t now = inode_of(mapfile);
        if (now != seen && now != 0) {
            seen = now;
            --saves;
        }
        if (saves > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return saves == 0 && !ended(pid);
}

std::uint64_t lba_of(const rescue_test::DriveShape& shape, const nlohmann::json& record) {
    return shape.lba(record["cylinder"], record["head"], record["sector"]);
}

// The board runs at 8 times the drive's speed, the whole rescue in about a
// second of wall time however fast the host is: when this process is late
// to see a save (a loaded machine), the run has gone on by a command or
// two, not by the rest of the rescue, and the kills still come many.
TEST(RescueStops, KilledAtManyPointsItGoesOnWhereItWas) {
    RescueDrive drive({"--cylinders", "30", "--heads", "4", "--no-defects", "--pace", "8"});
    const std::vector<Flaw> flaws = flaws_for(30);
    add_flaws(drive, flaws);
    const std::vector<std::string> args{"disk.img", "disk.map"};

    // Killed after its first save, its second, and so on: the instants
    // move through the whole run.
    struct Segment {
        std::set<std::uint64_t> rescued;  // what the mapfile said when the run began
        std::uint64_t first_record = 0;   // the journal's first record of the run
    };
    std::vector<Segment> segments;
    std::set<rescue::Phase> phases_killed_in;
    int kills = 0;
    bool finished = false;
    for (int run = 0; run < 150 && !finished; ++run) {
        Segment segment;
        const rescue::RescueState before = expect_consistent(drive, "before run " + std::to_string(run));
        for (const rescue::Block& b : before.map.blocks())
            if (b.status == rescue::Status::Finished)
                for (std::uint64_t s = b.first; s < b.end(); ++s) segment.rescued.insert(s);
        const std::vector<nlohmann::json> journal = drive.journal();
        segment.first_record = journal.empty() ? 0 : journal.back()["number"].get<std::uint64_t>() + 1;
        segments.push_back(std::move(segment));

        const pid_t pid = drive.start_rescue(args, "run");
        ASSERT_GT(pid, 0);
        if (running_after_saves(pid, drive.file("disk.map"), 1 + run % 4)) {
            std::this_thread::sleep_for(std::chrono::microseconds((run * 370) % 2000));
            kill(pid, SIGKILL);
            const int status = wait_for(pid);
            if (status == 128 + SIGKILL) {
                ++kills;
                phases_killed_in.insert(expect_consistent(drive, "after kill " + std::to_string(kills)).phase);
                continue;
            }
            finished = status == 0;
        } else {
            finished = wait_for(pid) == 0;
        }
    }
    if (!finished) {
        const test_support::ProgramResult last = drive.rescue(args);
        ASSERT_EQ(last.exit_status, 0) << last.errors;
    }
    EXPECT_GE(kills, 10);
    EXPECT_GE(phases_killed_in.size(), 2u) << "kills should land in more than one phase";

    const rescue::RescueState state = expect_consistent(drive, "at the end");
    EXPECT_EQ(state.phase, rescue::Phase::Finished);
    EXPECT_TRUE(rescue_test::same_image(test_support::read_file(drive.file("disk.img")), unbroken_image(drive, flaws)));

    // No run read a sector the mapfile already counted as rescued when it began.
    const std::vector<nlohmann::json> journal = drive.journal();
    std::size_t segment = 0;
    for (const nlohmann::json& record : journal) {
        const std::uint64_t number = record["number"];
        while (segment + 1 < segments.size() && number >= segments[segment + 1].first_record) ++segment;
        const int opcode = record["opcode"];
        if ((opcode & 0xFE) != 0x20 && (opcode & 0xFE) != 0x22) continue;
        const std::uint64_t first = lba_of(drive.shape(), record);
        for (std::uint64_t s = first; s < first + record["reached"].get<std::uint64_t>(); ++s) {
            ASSERT_EQ(segments[segment].rescued.count(s), 0u)
                << "run " << segment << " read sector " << s << " again (journal record " << number << ")";
        }
    }
}

struct StopSignal {
    int number;
    const char* name;
};

class RescueSignals : public ::testing::TestWithParam<StopSignal> {};

TEST_P(RescueSignals, StopCleanlyAndGoOnWhenStartedAgain) {
    RescueDrive drive({"--cylinders", "60", "--heads", "4", "--no-defects"});
    const std::vector<Flaw> flaws = flaws_for(60);
    add_flaws(drive, flaws);
    const pid_t pid = drive.start_rescue({"disk.img", "disk.map"}, "stopped");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(running_after_saves(pid, drive.file("disk.map"), 2)) << "the run ended before it could be stopped";
    kill(pid, GetParam().number);
    EXPECT_EQ(wait_for(pid), 128 + GetParam().number);
    const std::string errors = test_support::read_file(drive.file("stopped.err"));
    const std::string last = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
    EXPECT_EQ(last.rfind(std::string("cv4900-rescue: stopped by ") + GetParam().name + ": rescued ", 0), 0u) << last;
    EXPECT_NE(last.find("; run it again with the same IMAGE and MAPFILE to go on\n"), std::string::npos) << last;
    const rescue::RescueState stopped = expect_consistent(drive, "stopped");
    EXPECT_NE(stopped.phase, rescue::Phase::Finished);

    const auto again = drive.rescue({"disk.img", "disk.map"});
    ASSERT_EQ(again.exit_status, 0) << again.errors;
    EXPECT_TRUE(rescue_test::same_image(test_support::read_file(drive.file("disk.img")), unbroken_image(drive, flaws)));
}

INSTANTIATE_TEST_SUITE_P(Signals, RescueSignals,
                         ::testing::Values(StopSignal{SIGINT, "SIGINT"}, StopSignal{SIGTERM, "SIGTERM"},
                                           StopSignal{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<StopSignal>& info) { return std::string(info.param.name); });

// Runs cv4900-rescue in the test directory under a file-size limit.
int rescue_with_file_limit(const RescueDrive& drive, rlim_t bytes, std::string& errors) {
    const std::string err_path = drive.file("limited.err");
    const std::string program = test_support::bin_path("cv4900-rescue");
    const std::string dir = drive.file("");
    std::vector<std::string> env_text{"CV4900_MACHINE=" + drive.machine()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "CV4900_MACHINE=", 15) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = program, arg1 = "disk.img", arg2 = "disk.map";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || chdir(dir.c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(127);
        execve(program.c_str(), argv, env.data());
        _exit(127);
    }
    const int status = wait_for(pid);
    errors = test_support::read_file(err_path);
    return status;
}

TEST(RescueStops, AFileSizeLimitStopsTheRunWithItsReason) {
    RescueDrive drive({"--cylinders", "8", "--heads", "4", "--no-defects"});
    std::string errors;
    EXPECT_EQ(rescue_with_file_limit(drive, 256 * 1024, errors), 1);
    EXPECT_NE(errors.find("cv4900-rescue: cannot write the image disk.img: the file may not grow that large (File "
                          "too large; see ulimit -f): rescued "),
              std::string::npos)
        << errors;
    const rescue::RescueState stopped = expect_consistent(drive, "at the limit");
    EXPECT_GT(stopped.map.total(rescue::Status::Finished), 0u);
    EXPECT_GT(stopped.map.total(rescue::Status::NonTried), 0u);

    const auto again = drive.rescue({"disk.img", "disk.map"});
    ASSERT_EQ(again.exit_status, 0) << again.errors;
    EXPECT_TRUE(rescue_test::same_image(test_support::read_file(drive.file("disk.img")), drive.all_data()));
}

TEST(RescueStops, AFullDiskStopsTheRunAndRoomLetsItGoOn) {
    RescueDrive drive({"--cylinders", "8", "--heads", "4", "--no-defects"});
    const std::string disk = drive.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    const auto full = drive.rescue({"disk/disk.img", "disk/disk.map"});
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_NE(full.errors.find("the disk is full (No space left on device)"), std::string::npos) << full.errors;
    const rescue::RescueState stopped = expect_consistent(drive, "on the full disk", "disk/disk.img", "disk/disk.map");
    EXPECT_GT(stopped.map.total(rescue::Status::NonTried), 0u);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m"), 0);
    const auto again = drive.rescue({"disk/disk.img", "disk/disk.map"});
    ASSERT_EQ(again.exit_status, 0) << again.errors;
    EXPECT_TRUE(rescue_test::same_image(test_support::read_file(drive.file("disk/disk.img")), drive.all_data()));
}

}  // namespace
