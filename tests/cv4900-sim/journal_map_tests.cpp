// SPDX-License-Identifier: MIT
// cv4900-sim journal and map on the journal programs leave behind: their
// commands one by one, a journal followed while a program runs and after it
// was killed, and the surface map and histogram of a scanned drive.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;
using test_support::run_tool;
using test_support::TempDir;
using test_support::wait_until;

// Parses each line as a JSON value of its own. A newline at the end of the text adds no element
// and empty text gives an empty vector; a blank or malformed line makes json::parse throw, which
// fails the test.
std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Callers pass just the filters, such as {"--tail", "2"}, and these go behind "journal --json". A
// failing exit status is recorded without stopping the test, so the case that expects the command
// to fail calls run_tool itself.
std::vector<json> journal(const std::string& machine, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"journal", "--json"});
    const ProgramResult r = run_tool(machine, args);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    return json_lines(r.output);
}

// The journal as text, one command a line (JSON for a long journal is slow
// under the sanitizers).
std::vector<std::string> journal_lines(const std::string& machine) {
    const ProgramResult r = run_tool(machine, {"journal"});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command name of a journal line: its third field.
std::string command_of(const std::string& line) {
    // Fields are parted by two spaces, so the single spaces inside "C 1 H 0 S 1 x4" do not split
    // it. In "00:00:00.000  vex  read-nr  C 1" the program starts at 14 and the command at 19, and
    // the next separator at 26 gives the seven characters "read-nr". The line must be a whole
    // journal line, as a missing separator is not detected.
    const std::size_t program = line.find("  ") + 2;
    const std::size_t command = line.find("  ", program) + 2;
    return line.substr(command, line.find("  ", command) - command);
}

// Runs a program to its end with input as its keystrokes. Tests that name a command file by its
// bare name, such as "read.cmd", must pass the directory they wrote it to as work_dir.
ProgramResult run(const std::string& program, const std::string& machine, const std::vector<std::string>& args,
                  const std::string& input, const std::string& work_dir = "") {
    test_support::RunOptions options;
    options.args = args;
    options.input = input;
    options.machine = machine;
    options.work_dir = work_dir;
    return test_support::run_program(program, options);
}

// Nine Enters accept velta's dialog, V and Enter verify, Enter returns.
const std::string VELTA_VERIFY = std::string(9, '\r') + "V\r\r";

// A program running in the background with its output in a file.
class Background {
public:
    // The child reads nothing from the terminal, writes its standard output to output_path and
    // finds its machine through CV4900_MACHINE. Standard error is not redirected here.
    Background(const std::string& program, const std::vector<std::string>& args, const std::string& machine,
               const std::string& work_dir, const std::string& output_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC empties a file left from before, so that complete_lines sees this child's output
        // alone.
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the child in the order they were added: the output file is opened
        // before the directory changes, and the test's own working directory stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
        pid_ = test_support::spawn_program(program, args, {"CV4900_MACHINE=" + machine}, actions);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(pid_, 0);
    }
    // Ends the child also when a failed ASSERT leaves the test early, so that no program outlives
    // its test and keeps the machine in use.
    ~Background() { kill_now(); }
    // SIGKILL cannot be caught, so the program gets no chance to tidy up, which is what the kill
    // test wants. waitpid returns once the child has ended and removes the zombie; setting pid_ to
    // -1 then makes a second call, such as the destructor's, do nothing instead of signalling a
    // process that has since been given the same number.
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // With WNOHANG, waitpid returns 0 at once while the child still runs. The test of pid_ comes
    // first because waitpid would take -1 to mean any child of the test.
    bool running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    // Holds -1 when there is no child to signal or wait for.
    pid_t pid_ = -1;
};

// Leaves out a last line that has no newline yet, since the writer may be in the middle of it.
// getline sets eof when the text runs out before a newline: "a\nb" gives just "a", while "a\nb\n"
// gives both.
std::vector<std::string> complete_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(path));
    for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(line);
    return lines;
}

TEST(Journal, VexAndVeltaRunsShowUpCommandByCommand) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    // Three cylinders with two heads make six tracks, the number of verified tracks expected
    // further down. Without defects no command has a reason to fail.
    test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    test_support::write_file(dir.file("read.cmd"), "c:1,h:0,s:1,b:4,read\n");
    ASSERT_EQ(run("vex", machine, {"read.cmd"}, "", dir.path()).exit_status, 0);

    const auto vex = journal(machine);
    ASSERT_EQ(vex.size(), 1u);
    EXPECT_EQ(vex[0]["program"], "vex");
    EXPECT_EQ(vex[0]["command"], "read-nr");
    EXPECT_EQ(vex[0]["retry_disable"], true);
    EXPECT_EQ(vex[0]["cylinder"], 1);
    EXPECT_EQ(vex[0]["head"], 0);
    EXPECT_EQ(vex[0]["sector"], 1);
    EXPECT_EQ(vex[0]["count"], 4);
    EXPECT_EQ(vex[0]["reached"], 4);
    EXPECT_EQ(vex[0]["result"], "ok");
    const std::string line = run_tool(machine, {"journal"}).output;
    // rfind with position 0 matches at the start of the line or not at all, so this compares a
    // prefix and leaves what follows the retries open.
    EXPECT_EQ(line.rfind("00:00:00.000  vex  read-nr  C 1 H 0 S 1 x4  50/00 ok  retries 0  ", 0), 0u) << line;

    // The arguments are the drive, cylinders, heads and sectors per track, and must agree with the
    // machine made above.
    ASSERT_EQ(run("velta", machine, {"0", "3", "2", "36"}, VELTA_VERIFY).exit_status, 0);
    const auto velta = journal(machine, {"--program", "velta"});
    std::set<std::pair<int, int>> verified;
    // Starting from vex's record checks that the board's clock carries on from one program run to
    // the next and does not go back to zero.
    std::uint64_t clock = vex[0]["clock_ns"];
    for (const json& r : velta) {
        EXPECT_GE(r["clock_ns"].get<std::uint64_t>(), clock) << r;
        clock = r["clock_ns"];
        // The prefix takes in "verify-nr" as well as "verify". Tracks go into a set, so a track
        // verified more than once still counts once.
        if (r["command"].get<std::string>().rfind("verify", 0) == 0) {
            EXPECT_EQ(r["result"], "ok") << r;
            verified.insert({r["cylinder"].get<int>(), r["head"].get<int>()});
        }
    }
    EXPECT_EQ(verified.size(), 6u) << "every track verified";
    // vex left one record and velta the others, so the program filter neither lost nor added any.
    EXPECT_EQ(journal(machine).size(), velta.size() + 1);

    const auto last_two = journal(machine, {"--tail", "2"});
    ASSERT_EQ(last_two.size(), 2u);
    EXPECT_EQ(last_two[1], velta.back());
    const auto since = journal(machine, {"--since", velta[3]["clock"]});
    ASSERT_FALSE(since.empty());
    // --since takes the clock as the journal prints it, which can be coarser than clock_ns. The
    // record before the one asked for may share the printed time, so the listing may begin at
    // velta[2] or velta[3].
    EXPECT_GE(since.front()["number"].get<int>(), velta[2]["number"].get<int>());
    EXPECT_LE(since.front()["number"].get<int>(), velta[3]["number"].get<int>());
    EXPECT_TRUE(journal(machine, {"--errors"}).empty());
}

TEST(Journal, ErrorsShowWithTheirRegistersAndMeaning) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    // Sixty bad bits are more than the correction can mend. Slot 0 holds sector 1 here, so it is
    // the read of sector 1 that fails.
    test_support::sim_tool(machine, {"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "0", "--field",
                                     "data", "--bits", "60"});
    // The good sector 2 is read first, so that --errors has a record to leave out and the single
    // result shows the filter at work.
    test_support::write_file(dir.file("read.cmd"), "c:1,h:0,s:2,b:1,read\nc:1,h:0,s:1,b:1,read\n");
    run("vex", machine, {"read.cmd"}, "", dir.path());
    const auto errors = journal(machine, {"--errors"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["sector"], 1);
    // JSON holds the registers as numbers, here 81 and 64; the text line shows the same pair in
    // hexadecimal as 51/40.
    EXPECT_EQ(errors[0]["status"], 0x51);
    EXPECT_EQ(errors[0]["error"], 0x40);
    const std::string line = run_tool(machine, {"journal", "--errors"}).output;
    EXPECT_NE(line.find("  C 1 H 0 S 1 x1  51/40 uncorrectable  retries 0  "), std::string::npos) << line;

    // A clock that is no clock is a command line the tool cannot use.
    const struct {
        std::vector<std::string> args;
        // A piece of the error text that must appear. The exit status after it is 2 for an
        // argument that cannot be used and 1 for work that failed, here a PNG in a directory that
        // does not exist.
        const char* message;
        int status;
    } bad[] = {
        {{"journal", "--since", "1:2:3:4"}, "--since", 2},
        {{"journal", "--since", "ten"}, "--since", 2},
        {{"map", "--since", "1.x"}, "--since", 2},
        {{"map", "--out", dir.file("none/map.png")}, "cannot write", 1},
    };
    for (const auto& c : bad) {
        const ProgramResult r = run_tool(machine, c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.args[0];
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    }
    // Making the machine anew in the same place takes its journal away. The command must then say
    // so and exit with 1, not print an empty list.
    test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    const ProgramResult none = run_tool(machine, {"journal"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_NE(none.errors.find("no journal"), std::string::npos) << none.errors;
}

// The board answers a program's status polls in one step by default; the
// journal counts the busy polls as the single reads would have, so a run
// polled read by read leaves the same journal, record for record.
TEST(Journal, PollsInOneStepAreCountedAsTheReadsByRead) {
    TempDir dir;
    std::vector<json> journals[2];
    const char* modes[] = {"one-step", "read-by-read"};
    // Both machines get the same geometry, defects and keystrokes, so the polling mode is the one
    // difference that could show in the journals.
    for (int k = 0; k < 2; ++k) {
        const std::string machine = dir.file(std::string("machine-") + modes[k]);
        test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects"});
        // Three bad bits can be corrected and the sixty on the next cylinder cannot, so the verify
        // scan meets both outcomes.
        test_support::sim_tool(machine, {"defects", "add", "--cylinder", "1", "--head", "0", "--slot", "2", "--field",
                                         "data", "--bits", "3"});
        test_support::sim_tool(machine, {"defects", "add", "--cylinder", "2", "--head", "1", "--slot", "5", "--field",
                                         "data", "--bits", "60"});
        test_support::RunOptions options;
        options.args = {"0", "4", "2", "36"};
        options.input = VELTA_VERIFY;
        options.machine = machine;
        options.env = {std::string("CV4900_SIM_POLLS=") + modes[k]};
        ASSERT_EQ(test_support::run_program("velta", options).exit_status, 0) << modes[k];
        journals[k] = journal(machine);
    }
    ASSERT_FALSE(journals[0].empty());
    std::uint64_t busy_polls = 0;
    bool corrected = false, failed = false;
    // Two journals could agree and still prove little. This makes sure that there were busy polls
    // to count and that the scan ran into both kinds of defect.
    for (const json& r : journals[0]) {
        busy_polls += r["busy_polls"].get<std::uint64_t>();
        corrected = corrected || r["corrected"].get<int>() > 0;
        failed = failed || r["result"] == "uncorrectable";
    }
    EXPECT_GT(busy_polls, 0u);
    EXPECT_TRUE(corrected && failed) << "the scan met both defects";
    ASSERT_EQ(journals[0].size(), journals[1].size());
    // Compares whole JSON objects, so the clock and the busy polls must agree as well as the
    // results.
    for (std::size_t i = 0; i < journals[0].size(); ++i) EXPECT_EQ(journals[0][i], journals[1][i]) << "record " << i;
}

// The journal tells what the board did, not what the machine is: a snapshot
// leaves it out, and the machine restored from one begins a new journal.
TEST(Journal, IsNoPartOfASnapshotAndBeginsAfreshOnRestore) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    test_support::write_file(dir.file("read.cmd"), "c:1,h:0,s:1,b:4,read\n");
    ASSERT_EQ(run("vex", machine, {"read.cmd"}, "", dir.path()).exit_status, 0);
    test_support::sim_tool(machine, {"snapshot", "save", "one"});
    // The media image shows that the snapshot was really written; without this check the missing
    // journal below would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(machine + "/snapshots/one/media.img"));
    EXPECT_FALSE(std::filesystem::exists(machine + "/snapshots/one/journal.bin"));
    ASSERT_EQ(run("vex", machine, {"read.cmd"}, "", dir.path()).exit_status, 0);
    // A second run adds to the journal that is there, and saving a snapshot in between does not
    // interrupt it.
    EXPECT_EQ(journal(machine).size(), 2u);

    test_support::sim_tool(machine, {"snapshot", "restore", "one"});
    EXPECT_FALSE(std::filesystem::exists(machine + "/journal.bin"));
    ASSERT_EQ(run("vex", machine, {"read.cmd"}, "", dir.path()).exit_status, 0);
    const auto after = journal(machine);
    ASSERT_EQ(after.size(), 1u);
    // Record numbers start again from 0 with the new journal; they do not go on from the two
    // records before the restore.
    EXPECT_EQ(after[0]["number"], 0);
}

// A reader follows the journal while vex scans the drive and holds its lock;
// vex is then killed, and the journal it leaves reads in full. The board
// runs at 500 times the drive's speed: the scan then lasts some twenty
// seconds of wall time however fast the host runs it, where the follower
// needs a fraction of one, and the scan stays far from the journal's
// capacity, so nothing is overwritten before the follower reads it.
TEST(Journal, FollowedWhileAScanRunsAndReadableAfterAKill) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--no-defects", "--pace", "500"});
    test_support::write_file(dir.file("ra.cmd"), "c:0,ra\n");
    const std::string followed = dir.file("followed");
    std::vector<std::string> seen;
    {
        Background vex("vex", {"ra.cmd"}, machine, dir.path(), dir.file("vex.out"));
        // The journal command fails on a machine that has no journal, so the follower is started
        // once vex has created the file.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(machine + "/journal.bin"); }));
        Background follower("cv4900-sim", {"--machine", machine, "journal", "--follow"}, machine, dir.path(), followed);
        ASSERT_TRUE(wait_until([&] { return complete_lines(followed).size() >= 2000; })) << "nothing followed";
        // Must be asked before the kill: it shows that the 2000 lines arrived during the scan and
        // not after it.
        EXPECT_TRUE(vex.running()) << "the scan ended before the follower had seen it";
        // info needs the machine's lock and is refused, while the follower has been reading the
        // journal of the same machine all along.
        const ProgramResult locked = run_tool(machine, {"info"});
        EXPECT_NE(locked.errors.find("in use by vex"), std::string::npos) << "vex holds the machine: " << locked.errors;
        vex.kill_now();
        // The follower still runs and may be part-way through a line, which complete_lines drops.
        // The end of the block then kills it through its destructor.
        seen = complete_lines(followed);
    }
    // The follower showed the journal's records from the first, in order,
    // none missed or repeated; each line is a whole vex read.
    const auto after = journal_lines(machine);
    // The follower may have been behind when vex was killed, so the journal can hold more lines
    // than were seen, but not fewer.
    ASSERT_GE(after.size(), seen.size());
    // ASSERT stops at the first difference; EXPECT could report thousands once a single line is
    // missing.
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], after[i]) << i;
    for (const std::string& line : after) {
        ASSERT_EQ(command_of(line), "read-nr") << line;
        ASSERT_NE(line.find("  vex  "), std::string::npos) << line;
        ASSERT_NE(line.find(" ms  polls "), std::string::npos) << line;
    }
    const auto last = journal(machine, {"--tail", "1"});
    ASSERT_EQ(last.size(), 1u);
    // Records are numbered from 0 without gaps, so the last number is one less than the count of
    // lines.
    EXPECT_EQ(last[0]["number"], after.size() - 1);
    // The lock went with the killed process, so the machine can be used again at once.
    EXPECT_EQ(run_tool(machine, {"info"}).exit_status, 0);
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Picture {
    int width = 0, height = 0;
    // Three bytes a pixel, row after row from the top, with no padding between rows.
    std::vector<std::uint8_t> rgb;
    // In a picture 10 pixels wide, x 2 and y 1 give (1 * 10 + 2) * 3 = 36 as the index of the red
    // byte. The coordinates must lie inside the picture, as they are not checked.
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Picture decode_png(const std::string& path) {
    png_image image{};
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    // On failure the picture stays 0 by 0, so the callers' checks of its size fail too.
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "not a PNG: " << image.message;
        return picture;
    }
    // Makes libpng convert to 8-bit RGB whatever the file stores. It has to be set before
    // PNG_IMAGE_SIZE, which works out the buffer's size from the format.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) << image.message;
    return picture;
}

// The colours come from the map's own JSON, so the PNG is checked against its legend and a changed
// palette needs no change here.
Rgb rgb_of(const json& state) { return {state["rgb"][0], state["rgb"][1], state["rgb"][2]}; }

// The default machine with its factory defects, verified by velta: the map
// shows a fault or a defect site at every defect the defect list names, and
// clean reads on the tracks without one.
TEST(Map, AScannedDefaultMachineShowsItsFactoryDefectsWhereTheListPutsThem) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {});
    ASSERT_EQ(run("velta", machine, {"0", "969", "9", "36"}, VELTA_VERIFY).exit_status, 0);
    const std::string png = dir.file("map.png");
    // One run writes the PNG and describes it on standard output, so the picture and the layout
    // used to read it belong together.
    const ProgramResult mapped = run_tool(machine, {"map", "--out", png, "--json"});
    ASSERT_EQ(mapped.exit_status, 0) << mapped.errors;
    const json map = json::parse(mapped.output);
    const json& grid = map["image"];
    const Picture picture = decode_png(png);
    ASSERT_EQ(picture.width, grid["width"]);
    ASSERT_EQ(picture.height, grid["height"]);
    // The pixel lookup below multiplies the cylinder by the column width, which holds only while
    // each column stands for one cylinder.
    ASSERT_EQ(grid["cylinders_per_column"], 1);
    const int sectors = map["sectors"];
    ASSERT_EQ(sectors, 36);
    // Finds the top left pixel of a sector's cell. Each head has a block of 36 rows with a gap
    // after it, and sectors count from 1. If rows were 2 pixels high and the gap 4, head 1 sector
    // 3 would lie 1 * (36 * 2 + 4) + 2 * 2 = 80 pixels below grid_y.
    auto pixel = [&](int cylinder, int head, int sector) {
        const int x = grid["grid_x"].get<int>() + cylinder * grid["column_px"].get<int>();
        const int y = grid["grid_y"].get<int>() +
                      head * (sectors * grid["row_px"].get<int>() + grid["head_gap_px"].get<int>()) +
                      (sector - 1) * grid["row_px"].get<int>();
        return picture.at(x, y);
    };
    const json& states = map["states"];
    const std::set<std::string> fault_states = {"defect_site", "corrected", "retried", "uncorrectable", "id_not_found"};

    const json defects = json::parse(test_support::sim_tool(machine, {"--json", "defects", "list"}))["defects"];
    ASSERT_FALSE(defects.empty());
    std::set<std::pair<int, int>> defect_tracks;
    for (const json& d : defects) {
        const int cylinder = d["cylinder"], head = d["head"], byte = d["byte"], bits = d["bits"];
        defect_tracks.insert({cylinder, head});
        // A defect is given by its byte offset on the track and its length in bits, and each slot
        // takes 578 bytes. One of 60 bits at byte 1150 covers 8 bytes, 1150 to 1157, and so
        // touches slots 1 and 2, which are sectors 2 and 3.
        const int first_slot = byte / 578;
        // Bits are rounded up to whole bytes, and the minimum keeps a defect that runs past the
        // last sector within slot 35.
        const int last_slot = std::min(35, (byte + (bits + 7) / 8 - 1) / 578);
        for (int slot = first_slot; slot <= last_slot; ++slot) {
            const Rgb shown = pixel(cylinder, head, slot + 1);
            std::string state;
            // Turns the colour back into a state's name. A colour that is not in the legend leaves
            // the name empty, which is no fault state, so the check fails.
            for (const auto& [key, value] : states.items())
                if (rgb_of(value) == shown) state = key;
            EXPECT_TRUE(fault_states.count(state))
                << "C " << cylinder << " H " << head << " S " << slot + 1 << " shows '" << state << "'";
        }
    }
    // Samples both ends and the middle of the drive, and on each track the first, a middle and the
    // last sector. Tracks with a listed defect are skipped, as their cells need not be clean.
    for (int cylinder : {0, 1, 484, 967, 968}) {
        for (int head = 0; head < 9; ++head) {
            if (defect_tracks.count({cylinder, head})) continue;
            for (int sector : {1, 18, 36})
                EXPECT_EQ(pixel(cylinder, head, sector), rgb_of(states["clean"]))
                    << cylinder << " " << head << " " << sector;
        }
    }
    // Of the 313956 sectors, fewer than 100 may show anything other than clean.
    EXPECT_GT(states["clean"]["sectors"].get<int>(), 969 * 9 * 36 - 100);

    // The histogram counts every read and verify command of the journal once.
    const std::set<std::string> read_commands = {"read", "read-nr", "read-long", "read-long-nr", "verify", "verify-nr"};
    int reads = 0;
    // The names are matched whole, so the journal's other commands are left out of the count.
    for (const std::string& line : journal_lines(machine)) reads += read_commands.count(command_of(line)) ? 1 : 0;
    int counted = 0;
    for (const json& c : map["histogram"]) counted += c["commands"].get<int>();
    EXPECT_EQ(counted, reads);
    EXPECT_EQ(map["read_commands"], reads);
    // More than one read or verify for each of the 8721 tracks; this keeps the equalities above
    // from passing on an empty histogram.
    EXPECT_GT(reads, 969 * 9);
    const std::string text = run_tool(machine, {"map", "--histogram"}).output;
    EXPECT_NE(text.find("read and verify commands: " + std::to_string(reads) + "\n"), std::string::npos) << text;

    const std::string ansi = run_tool(machine, {"map", "--ansi"}).output;
    EXPECT_NE(ansi.find("CV4900 surface map: machine drive 0  969 cylinders x 9 heads x 36 sectors  board clock "),
              std::string::npos);
    // The terminal sequence that sets a 24-bit foreground colour, here red 40, green 150, blue 64.
    EXPECT_NE(ansi.find("\x1b[38;2;40;150;64m"), std::string::npos) << "clean cells";
    // Heads count from 0, so H8 at the start of a line shows that the ninth and last head was
    // drawn.
    EXPECT_NE(ansi.find("\nH8"), std::string::npos);
}

// Two drives, one clean and one with an uncorrectable sector, both read by
// vex: each drive's map, histogram and ddrescue export show that drive's
// geometry, format and reads alone, and each mapfile imports back onto its
// own drive and nowhere else.
TEST(Map, EachDriveShowsItsOwnFormatDefectsAndReads) {
    TempDir dir;
    const std::string machine = dir.file("machine");
    test_support::make_machine(machine, {"--cylinders", "4", "--heads", "2", "--no-defects", "--drives", "2"});
    // Gives drive 1 a format of 17 sectors a track while drive 0 keeps its 36. The keystrokes have
    // no V, so no verify adds reads to drive 1's map.
    ASSERT_EQ(run("velta", machine, {"1", "4", "2", "17"}, std::string(10, '\r')).exit_status, 0);
    test_support::sim_tool(machine, {"--drive", "1", "defects", "add", "--cylinder", "1", "--head", "0", "--slot", "1",
                                     "--field", "data", "--bits", "60"});
    // Drive 1's track 1/0 holds sector 7 in slot 1; drive 0 is read at the
    // same place.
    test_support::write_file(dir.file("read.cmd"),
                             "d:1\nc:1,h:0,s:7,b:1,read\nc:1,h:0,s:1,b:1,read\nd:0\nc:1,h:0,s:1,b:36,read\n");
    ASSERT_EQ(run("vex", machine, {"read.cmd"}, "", dir.path()).exit_status, 0);

    auto map_of = [&](const std::string& drive) {
        const ProgramResult r = run_tool(machine, {"--drive", drive, "map", "--json"});
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        return json::parse(r.output);
    };
    const json drive0 = map_of("0");
    EXPECT_EQ(drive0["drive"], 0);
    EXPECT_EQ(drive0["states"]["unformatted"]["sectors"], 0);
    EXPECT_EQ(drive0["states"]["uncorrectable"]["sectors"], 0) << "drive 1's fault on drive 0's map";
    // The one read of 36 sectors marks 36 cells clean but counts as a single command in the
    // histogram.
    EXPECT_EQ(drive0["states"]["clean"]["sectors"], 36);
    EXPECT_EQ(drive0["read_commands"], 1) << "drive 1's reads and verifies in drive 0's histogram";
    EXPECT_NE(drive0["title"].get<std::string>().find(" drive 0  4 cylinders x 2 heads x 36 sectors  board clock "),
              std::string::npos)
        << drive0["title"];

    const json drive1 = map_of("1");
    EXPECT_EQ(drive1["drive"], 1);
    // Rows for the factory format's 36 sectors; velta left 17 on each track.
    EXPECT_EQ(drive1["states"]["unformatted"]["sectors"], 4 * 2 * (36 - 17)) << "drive 1's own format";
    EXPECT_EQ(drive1["states"]["uncorrectable"]["sectors"], 1);
    // Of the two sectors read on drive 1, sector 7 failed and sector 1 was good. Formatted sectors
    // that were not read do not count as clean.
    EXPECT_EQ(drive1["states"]["clean"]["sectors"], 1);
    EXPECT_EQ(drive1["read_commands"], 2);
    EXPECT_NE(drive1["title"].get<std::string>().find(" drive 1  4 cylinders x 2 heads x 36 sectors"),
              std::string::npos)
        << drive1["title"];
    const ProgramResult png = run_tool(machine, {"--drive", "1", "map", "--out", dir.file("drive1.png")});
    EXPECT_EQ(png.exit_status, 0) << png.errors;
    EXPECT_GT(decode_png(dir.file("drive1.png")).width, 0);

    // The mapfiles: drive 0 has no bad sector, drive 1 has one; each goes
    // back onto its own drive.
    auto mapfile_of = [&](const std::string& drive) {
        // Besides returning the mapfile, this saves it as drive0.map or drive1.map. The
        // ddrescuelog check and the imports below read those files, so both exports must come
        // before them.
        const ProgramResult r = run_tool(machine, {"--drive", drive, "defects", "export", "--format", "ddrescue"});
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        test_support::write_file(dir.file("drive" + drive + ".map"), r.output);
        return r.output;
    };
    // Counts the mapfile's ranges with status "-", ddrescue's mark for bad sectors, and passes
    // over comment lines. The length is tested first so that size() - 3 cannot wrap around on a
    // short line.
    auto bad_ranges = [](const std::string& mapfile) {
        int n = 0;
        std::istringstream in(mapfile);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 2 && line[0] != '#' && line.substr(line.size() - 3) == "  -") ++n;
        return n;
    };
    EXPECT_EQ(bad_ranges(mapfile_of("0")), 0);
    EXPECT_EQ(bad_ranges(mapfile_of("1")), 1);
    // The check with ddrescue's own tool runs where it is installed and is passed over elsewhere.
    if (std::system("command -v ddrescuelog > /dev/null") == 0) {
        for (const char* drive : {"0", "1"}) {
            const std::string check =
                "ddrescuelog -t " + dir.file(std::string("drive") + drive + ".map") + " > /dev/null";
            EXPECT_EQ(std::system(check.c_str()), 0) << "ddrescuelog reads drive " << drive << "'s mapfile";
        }
    }
    auto defects_of = [&](const std::string& drive) {
        return json::parse(test_support::sim_tool(machine, {"--drive", drive, "--json", "defects", "list"}))["defects"]
            .size();
    };
    // Without --drive the import goes to drive 0. Its mapfile has no bad range, so there is
    // nothing to add.
    const ProgramResult again =
        run_tool(machine, {"defects", "import", dir.file("drive0.map"), "--format", "ddrescue"});
    EXPECT_EQ(again.output, "0 defects added, 0 already listed\n") << again.errors;
    EXPECT_EQ(defects_of("0"), 0u);
    const ProgramResult onto1 =
        run_tool(machine, {"--drive", "1", "defects", "import", dir.file("drive1.map"), "--format", "ddrescue"});
    // The mapfile tells of a bad sector, not of the 60 bits behind it, so the import does not
    // match the listed defect and adds a second one.
    EXPECT_EQ(onto1.output, "1 defect added, 0 already listed\n") << onto1.errors;
    EXPECT_EQ(defects_of("0"), 0u);
    EXPECT_EQ(defects_of("1"), 2u);
    // A label of drive 1 lists drive 1's defects and goes back onto drive 1.
    const ProgramResult label = run_tool(machine, {"--drive", "1", "defects", "export", "--format", "label"});
    EXPECT_NE(label.output.find("\n1 0 "), std::string::npos) << label.output;
    test_support::write_file(dir.file("drive1.label"), label.output);
    const ProgramResult relabel =
        run_tool(machine, {"--drive", "1", "defects", "import", dir.file("drive1.label"), "--format", "label"});
    // The label was written from the defect list itself, so both entries are recognised and
    // nothing is added, unlike the mapfile's import.
    EXPECT_EQ(relabel.output, "0 defects added, 2 already listed\n") << relabel.errors;
    EXPECT_EQ(defects_of("0"), 0u);
}

}  // namespace
