// SPDX-License-Identifier: MIT
#include "tests/rescue/rescue_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "platform/ecc/ecc.h"
#include "platform/sim/machine.h"

namespace rescue_test {

// The machine is opened once just to learn how many drives it has, then each drive is filled. A
// constructor cannot use the ASSERT macros, so a failed open is recorded and the rest skipped;
// there are then no shapes or data to ask for.
RescueDrive::RescueDrive(const std::vector<std::string>& init_options) {
    const std::string dir = machine_dir();
    mkdir(dir.c_str(), 0755);
    test_support::make_machine(dir, init_options);
    std::string error;
    auto machine = sim::Machine::open(dir, "rescue_tests", sim::Machine::WhenMissing::Fail, error);
    if (!machine) {
        ADD_FAILURE() << error;
        return;
    }
    const int drives = sim::drive_count(machine->config());
    // Closed before the loop because fill() opens the same machine directory itself.
    machine.reset();
    // Each drive gets its own seed, 4900 for drive 0 and 4901 for drive 1, so data read from the
    // wrong drive does not match.
    for (int d = 0; d < drives; ++d) fill(d, 4900u + static_cast<std::uint32_t>(d));
}

std::string RescueDrive::machine_dir() const { return dir_.file("machine"); }

// Builds the drive's content as one image in LBA order, then copies each sector into the slot that
// carries its number. The shape and the image are stored only at the end, so a failed assertion
// leaves none for this drive.
void RescueDrive::fill(int drive, std::uint32_t seed) {
    std::string error;
    auto machine = sim::Machine::open(machine_dir(), "rescue_tests", sim::Machine::WhenMissing::Fail, error);
    ASSERT_TRUE(machine) << error;
    sim::MediaImage& media = machine->media(drive);
    DriveShape shape{media.cylinders(), media.heads(), media.track(0, 0).slot_count()};
    std::string data(shape.total() * SECTOR_BYTES, '\0');
    std::mt19937 rng(seed);
    for (char& c : data) c = static_cast<char>(rng());
    for (int c = 0; c < shape.cylinders; ++c) {
        for (int h = 0; h < shape.heads; ++h) {
            sim::TrackRecord* record = media.track_for_write(c, h);
            ASSERT_NE(record, nullptr);
            const sim::TrackView track = media.track(c, h);
            for (int k = 0; k < track.slot_count(); ++k) {
                // Slots need not follow the order of the sector numbers, so the LBA comes from the
                // number the slot carries, not from k. Sector numbers start at 1: with 2 heads and
                // 8 sectors, cylinder 1, head 0, sector 3 is (1 * 2 + 0) * 8 + 3 - 1 = 18.
                const std::uint64_t lba = shape.lba(c, h, track.sector(k));
                std::memcpy(record->slots[k].data, data.data() + lba * SECTOR_BYTES, SECTOR_BYTES);
                // The check bytes have to be computed anew from the data just written; the old
                // ones belong to the old content, and the sector would read as damaged.
                const ecc::CheckBytes check = ecc::compute_check(record->slots[k].data);
                std::memcpy(record->slots[k].check, check.data(), check.size());
            }
        }
    }
    if (static_cast<int>(shapes_.size()) <= drive) shapes_.resize(drive + 1);
    if (static_cast<int>(data_.size()) <= drive) data_.resize(drive + 1);
    shapes_[drive] = shape;
    data_[drive] = std::move(data);
}

// `slot` is the index within the track, not a sector number. Only the flag changes; the data and
// check bytes stay as fill() left them.
void RescueDrive::flag_bad(int cylinder, int head, int slot) {
    std::string error;
    auto machine = sim::Machine::open(machine_dir(), "rescue_tests", sim::Machine::WhenMissing::Fail, error);
    ASSERT_TRUE(machine) << error;
    sim::TrackRecord* record = machine->media().track_for_write(cylinder, head);
    ASSERT_NE(record, nullptr);
    record->slots[slot].flag = 0x80;
}

// Answers from the copy kept by fill(), not from the media, so it still gives the original content
// after defects have been added.
std::string RescueDrive::data(std::uint64_t lba, int drive) const {
    return data_[drive].substr(lba * SECTOR_BYTES, SECTOR_BYTES);
}

std::string RescueDrive::all_data(int drive) const { return data_[drive]; }

// The tool takes --drive ahead of its subcommand, so it is moved there: {"--drive", "1", X} runs
// as --drive 1 defects add X. It is recognised only as the first argument, and the drive number
// must follow it.
void RescueDrive::add_defect(const std::vector<std::string>& args) {
    std::vector<std::string> command;
    std::vector<std::string> rest = args;
    if (!rest.empty() && rest[0] == "--drive") {
        command = {"--drive", rest[1]};
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    command.insert(command.end(), {"defects", "add"});
    command.insert(command.end(), rest.begin(), rest.end());
    test_support::sim_tool(machine_dir(), command);
}

// The working directory is the test directory, so relative image and mapfile names in `args` end
// up where file() looks for them.
test_support::ProgramResult RescueDrive::rescue(const std::vector<std::string>& args,
                                                const std::vector<std::string>& env) const {
    test_support::RunOptions options;
    options.args = args;
    options.machine = machine_dir();
    options.work_dir = dir_.path();
    options.env = env;
    options.input_is_null = true;
    return test_support::run_program("cv4900-rescue", options);
}

// The caller owns the process returned and has to wait for it; the output files are complete only
// once it has ended.
pid_t RescueDrive::start_rescue(const std::vector<std::string>& args, const std::string& tag) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, file(tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, file(tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the output files are opened before the
    // child changes directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    const pid_t pid = test_support::spawn_program("cv4900-rescue", args, {"CV4900_MACHINE=" + machine_dir()}, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

nlohmann::json RescueDrive::info() const {
    return nlohmann::json::parse(test_support::sim_tool(machine_dir(), {"info", "--json"}));
}

std::vector<nlohmann::json> RescueDrive::journal() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(test_support::sim_tool(machine_dir(), {"journal", "--json"}));
    // The journal comes as one JSON record to a line. Empty lines are skipped because parse()
    // throws on them.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    return records;
}

bool have_ddrescuelog() { return access("/usr/bin/ddrescuelog", X_OK) == 0; }

namespace {

// Runs ddrescuelog with the arguments; its exit status, its output in `output`.
int run_ddrescuelog(const std::vector<std::string>& args, std::string& output) {
    test_support::TempDir io;
    std::string command = "/usr/bin/ddrescuelog";
    // Single quotes keep the shell from splitting or expanding an argument, so an argument must
    // not contain one itself.
    for (const std::string& a : args) command += " '" + a + "'";
    command += " > '" + io.file("out") + "' 2>&1";
    const int status = std::system(command.c_str());
    output = test_support::read_file(io.file("out"));
    // system() returns a wait status, not an exit code. -1 stands for a shell that could not be
    // run or did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ddrescuelog_list(const std::string& mapfile, const std::string& types, std::set<std::uint64_t>& sectors) {
    // Cleared first, so a caller never sees sectors from an earlier call, even when the tool is
    // not installed. With 512-byte blocks the numbers listed compare directly with LBAs.
    sectors.clear();
    if (!have_ddrescuelog()) return false;
    std::string output;
    // A failed run is recorded as a test failure but does not return early; whatever numbers the
    // output starts with are still collected.
    EXPECT_EQ(run_ddrescuelog({"-l" + types, "-b512", mapfile}, output), 0) << output;
    std::istringstream lines(output);
    for (std::uint64_t n; lines >> n;) sectors.insert(n);
    return true;
}

int ddrescuelog_status(const std::string& mapfile, std::string& output) {
    if (!have_ddrescuelog()) return -1;
    return run_ddrescuelog({"-t", mapfile}, output);
}

::testing::AssertionResult same_image(const std::string& image, const std::string& expected) {
    if (image == expected) return ::testing::AssertionSuccess();
    if (image.size() != expected.size())
        return ::testing::AssertionFailure() << "the image is " << image.size() << " bytes, not " << expected.size();
    std::size_t sector = 0;
    // No bound is needed: the sizes are equal and the contents are not, so some sector must
    // differ. A first difference at byte 1030 gives sector 2.
    while (image.compare(sector * SECTOR_BYTES, SECTOR_BYTES, expected, sector * SECTOR_BYTES, SECTOR_BYTES) == 0)
        ++sector;
    return ::testing::AssertionFailure() << "the images differ first at sector " << sector;
}

std::uint64_t media_changing_commands(const nlohmann::json& info) {
    std::uint64_t n = 0;
    // An opcode that was never sent may have no entry, and reading a missing key of a const json
    // object is undefined, hence the check first. Counts of 2 for 0x30, 1 for 0x50 and 7 for an
    // opcode not listed here give 3.
    for (const char* opcode : {"0x30", "0x32", "0x50", "0x08", "0xe8", "0xe0"})
        if (info["commands"].contains(opcode)) n += info["commands"][opcode].get<std::uint64_t>();
    return n;
}

}  // namespace rescue_test
