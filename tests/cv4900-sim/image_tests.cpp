// SPDX-License-Identifier: MIT
// cv4900-sim image export and import: the drive's logical sectors in
// cylinder, head, sector-number order, checked against what the board
// reads and writes (vex, the sector report) and against tools no one here
// wrote: qemu-img, mkfs.fat, mtools, fsck.fat and ddrescuelog.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "tests/sim/host.h"
#include "tests/support/run_program.h"
#include "tests/velta/velta_run.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;
using test_support::TempDir;

constexpr std::size_t SECTOR = 512;

ProgramResult sim(const std::string& machine, const std::vector<std::string>& args) {
    test_support::RunOptions options;
    options.args = {"--machine", machine};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    return test_support::run_program("cv4900-sim", options);
}

json sim_json(const std::string& machine, std::vector<std::string> args) {
    args.push_back("--json");
    const ProgramResult r = sim(machine, args);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    return json::parse(r.output, nullptr, false);
}

// Runs a shell command line; its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool have(const std::string& tool) { return shell("command -v " + tool + " >/dev/null 2>&1").second == 0; }

#define REQUIRE_TOOLS(...)                 \
    for (const char* tool : {__VA_ARGS__}) \
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";

// Sector i of a stamped image: its number in its first 8 bytes, then bytes
// that differ from sector to sector and from `seed` to seed.
std::string stamped(std::uint64_t sectors, unsigned seed) {
    std::string bytes(sectors * SECTOR, '\0');
    for (std::uint64_t i = 0; i < sectors; ++i) {
        char* s = bytes.data() + i * SECTOR;
        std::memcpy(s, &i, sizeof i);
        for (std::size_t j = 8; j < SECTOR; ++j) s[j] = static_cast<char>((i * 131 + j * 7 + seed * 29) & 0xFF);
    }
    return bytes;
}

std::string sector_of(const std::string& image, std::uint64_t i) { return image.substr(i * SECTOR, SECTOR); }

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return text;
}

// What the sector report shows of a sector: its data in hex.
std::string reported(const std::string& machine, int cylinder, int head, int sector, int drive = 0) {
    const json j = sim_json(machine, {"--drive", std::to_string(drive), "sector", std::to_string(cylinder),
                                      std::to_string(head), std::to_string(sector)});
    return j.value("data", "");
}

std::string vex(const std::string& machine, const std::string& script) {
    test_support::RunOptions options;
    options.args = {"script.cmd"};
    options.machine = machine;
    options.work_dir = std::filesystem::path(machine).parent_path();
    test_support::write_file(options.work_dir + "/script.cmd", script);
    const ProgramResult r = test_support::run_program("vex", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    return r.output;
}

// The logical sectors a ddrescue mapfile calls bad, as ddrescuelog lists them.
std::set<std::uint64_t> bad_in_mapfile(const std::string& mapfile) {
    const auto [listed, status] = shell("ddrescuelog -l- -b 512 '" + mapfile + "'");
    EXPECT_EQ(status, 0) << listed;
    std::set<std::uint64_t> bad;
    std::size_t at = 0;
    while (at < listed.size()) {
        const std::size_t end = listed.find('\n', at);
        bad.insert(std::stoull(listed.substr(at, end - at)));
        at = end == std::string::npos ? listed.size() : end + 1;
    }
    return bad;
}

// The places vex's rva names, as logical sectors of a drive of `heads`
// heads and `sectors` sectors: "Error occurred at" or "Data Corrected at".
std::set<std::uint64_t> rva_places(const std::string& output, const std::string& kind, int heads, int sectors) {
    std::set<std::uint64_t> places;
    const std::regex line(kind + " at C: *([0-9]+) +S: *([0-9]+) +H: *([0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const int c = std::stoi((*it)[1]);
        const int s = std::stoi((*it)[2]);
        const int h = std::stoi((*it)[3]);
        places.insert(static_cast<std::uint64_t>((c * heads + h) * sectors + s - 1));
    }
    return places;
}

// The files of a directory by name and content (the machine's, or a
// directory outputs go to). Of a machine, those any program's run changes
// are left out: the lock names its last holder, the board's state powers
// on, the journal is the board's log.
std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name == "lock" || name == "board.state" || name == "journal.bin") continue;
        if (entry.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = test_support::read_file(entry.path());
        else
            files[name] = "<not a file>";
    }
    return files;
}

// A small machine with no defects of its own and a directory beside it.
struct Bench {
    explicit Bench(std::vector<std::string> init = {}) {
        if (init.empty()) init = {"--cylinders", "3", "--heads", "2", "--sectors", "17"};
        init.push_back("--no-defects");
        test_support::make_machine(machine, init);
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    TempDir dir;
    const std::string machine = dir.file("machine");
};

void formats(const std::string& machine, int cylinder, int head, const std::vector<std::pair<int, int>>& slots) {
    auto m = sim_test::open_machine(machine);
    sim_test::Host host(*m);
    ASSERT_EQ(host.format(cylinder, head, slots).status, 0x50);
}

// Slots numbered 1..17 in order, with `flagged` flagged bad and `missing` left out.
std::vector<std::pair<int, int>> slots_of_17(int flagged = 0, int missing = 0) {
    std::vector<std::pair<int, int>> slots;
    for (int s = 1; s <= 17; ++s)
        if (s != missing) slots.push_back({s == flagged ? 0x80 : 0, s});
    return slots;
}

void add_defect(const std::string& machine, int cylinder, int head, int slot, const std::string& field, int bits,
                const std::string& probability = "1") {
    const ProgramResult r = sim(machine, {"defects", "add", "--cylinder", std::to_string(cylinder), "--head",
                                          std::to_string(head), "--slot", std::to_string(slot), "--field", field,
                                          "--bits", std::to_string(bits), "--probability", probability});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
}

void imports(const std::string& machine, const std::vector<std::string>& args) {
    std::vector<std::string> all{"image", "import"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramResult r = sim(machine, all);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
}

std::string exported(const std::string& machine, const std::string& file, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"image", "export", file});
    const ProgramResult r = sim(machine, args);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    return test_support::read_file(file);
}

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

TEST(ImageExport, SectorsFollowTheirNumbersWhateverTheInterleaveSkewAndSpareSlot) {
    constexpr int CYLINDERS = 3;
    constexpr int HEADS = 2;
    constexpr int SECTORS = 16;  // 17 slots, the last velta's spare
    velta_test::VeltaRun velta({"--cylinders", "3", "--heads", "2", "--unformatted", "--no-defects"});
    // Interleave 3, skew 1, the spare sector.
    ASSERT_EQ(velta.run({"0", "3", "2", "17", "3", "306", "1", "1"}, velta_test::accept_dialog() + "\r\r").exit_status,
              0);
    const json track = velta.track(1, 1);
    ASSERT_EQ(track["slots"].size(), 17u);
    EXPECT_EQ(track["slots"][16]["sector"], 0) << "the spare slot";
    EXPECT_NE(track["slots"][1]["sector"], 2) << "interleaved";

    // vex writes each sector by number with a word of its own (written in
    // hexadecimal, which its letter a tells vex).
    auto word_of = [](int i) { return 0xA100 + i * 3; };
    std::string script = "pat:10\n";
    for (int c = 0, i = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h)
            for (int s = 1; s <= SECTORS; ++s, ++i) {
                char line[64];
                std::snprintf(line, sizeof line, "c:%d,h:%d,s:%d,fill:%04x,w\n", c, h, s, word_of(i));
                script += line;
            }
    vex(velta.machine(), script);
    const std::string image = exported(velta.machine(), velta.dir.file("out.img"));
    ASSERT_EQ(image.size(), CYLINDERS * HEADS * SECTORS * SECTOR);
    for (int i = 0; i < CYLINDERS * HEADS * SECTORS; ++i) {
        std::string expected;
        for (std::size_t k = 0; k < SECTOR / 2; ++k)
            expected += {static_cast<char>(word_of(i) & 0xFF), static_cast<char>(word_of(i) >> 8)};
        EXPECT_EQ(sector_of(image, static_cast<std::uint64_t>(i)), expected) << "logical sector " << i;
    }

    // And back: each sector of a file lands on the sector of its number.
    const std::string file = stamped(CYLINDERS * HEADS * SECTORS, 1);
    test_support::write_file(velta.dir.file("in.img"), file);
    imports(velta.machine(), {velta.dir.file("in.img")});
    for (int c = 0, i = 0; c < CYLINDERS; ++c)
        for (int h = 0; h < HEADS; ++h)
            for (int s = 1; s <= SECTORS; ++s, ++i)
                EXPECT_EQ(reported(velta.machine(), c, h, s), hex(sector_of(file, static_cast<std::uint64_t>(i))))
                    << c << "/" << h << "/" << s;
}

TEST(ImageExport, WhatTheBoardCannotReadIsZerosAndBadInTheMapfileAsVexFindsIt) {
    REQUIRE_TOOLS("ddrescuelog");
    constexpr int HEADS = 2;
    constexpr int SECTORS = 17;
    Bench bench({"--cylinders", "4", "--heads", "2", "--sectors", "17"});
    const std::string& m = bench.machine;
    formats(m, 3, 0, slots_of_17(4, 0));  // sector 4's slot flagged bad
    formats(m, 3, 1, slots_of_17(0, 9));  // no slot numbered 9
    const std::string file = stamped(4 * HEADS * SECTORS, 2);
    test_support::write_file(bench.file("in.img"), file);
    imports(m, {bench.file("in.img"), "--skip-bad"});
    add_defect(m, 1, 0, 3, "data", 40);  // uncorrectable
    add_defect(m, 1, 1, 5, "data", 3);   // corrected
    add_defect(m, 2, 0, 7, "id", 8);
    add_defect(m, 2, 1, 9, "dam", 8);

    const std::string rva = vex(m, "cyl:4\nheads:2\nsectors:17\nc:0\nrva\n");
    const std::set<std::uint64_t> failed = rva_places(rva, "Error occurred", HEADS, SECTORS);
    const std::set<std::uint64_t> corrected = rva_places(rva, "Data Corrected", HEADS, SECTORS);
    ASSERT_EQ(failed.size(), 5u) << rva;
    ASSERT_EQ(corrected.size(), 1u) << rva;

    // An intermittent flaw, which a read that tries again gets past.
    add_defect(m, 0, 1, 2, "data", 40, "0.5");
    const json summary = sim_json(m, {"image", "export", bench.file("out.img"), "--mapfile", bench.file("out.map")});
    EXPECT_EQ(summary["bad"], failed.size());
    EXPECT_EQ(summary["corrected"], corrected.size());
    EXPECT_EQ(summary["sectors_written"], 4 * HEADS * SECTORS);
    EXPECT_EQ(bad_in_mapfile(bench.file("out.map")), failed);
    const std::string image = test_support::read_file(bench.file("out.img"));
    ASSERT_EQ(image.size(), file.size());
    for (std::uint64_t i = 0; i < 4 * HEADS * SECTORS; ++i) {
        // The reformatted tracks read as zeros but for what the import wrote.
        const bool reformatted_and_skipped = i == (3 * HEADS + 0) * SECTORS + 3 || i == (3 * HEADS + 1) * SECTORS + 8;
        const std::string expected =
            failed.count(i) != 0 || reformatted_and_skipped ? std::string(SECTOR, '\0') : sector_of(file, i);
        EXPECT_EQ(sector_of(image, i), expected) << "logical sector " << i;
    }
}

TEST(ImageExport, AFixedVhdIsTheRawImageWithAFooterQemuReads) {
    REQUIRE_TOOLS("qemu-img");
    // A geometry of the drive's own, not one qemu would choose for the size.
    Bench bench({"--cylinders", "6", "--heads", "3", "--sectors", "17"});
    const std::uint64_t bytes = 6 * 3 * 17 * SECTOR;
    test_support::write_file(bench.file("in.img"), stamped(bytes / SECTOR, 3));
    imports(bench.machine, {bench.file("in.img")});
    const std::string raw = exported(bench.machine, bench.file("out.img"));
    const std::string vhd = exported(bench.machine, bench.file("out.vhd"), {"--format", "vhd"});

    const auto [info, info_status] = shell("qemu-img info -f vpc --output=json '" + bench.file("out.vhd") + "'");
    ASSERT_EQ(info_status, 0) << info;
    const json j = json::parse(info);
    EXPECT_EQ(j["format"], "vpc");
    EXPECT_EQ(j["virtual-size"], bytes);
    const auto [compared, compare_status] =
        shell("qemu-img compare -f raw -F vpc '" + bench.file("out.img") + "' '" + bench.file("out.vhd") + "'");
    EXPECT_EQ(compare_status, 0) << compared;

    ASSERT_EQ(vhd.size(), bytes + 512);
    EXPECT_EQ(vhd.substr(0, bytes), raw);
    const std::string footer = vhd.substr(bytes);
    EXPECT_EQ(footer.substr(0, 8), "conectix");
    EXPECT_EQ(footer.substr(56, 4), std::string("\x00\x06\x03\x11", 4)) << "cylinders (2 bytes), heads, sectors";
}

TEST(ImageExport, StandardOutputGetsTheRawImageAndTheSummaryGoesToStandardError) {
    Bench bench;
    test_support::write_file(bench.file("in.img"), stamped(3 * 2 * 17, 4));
    imports(bench.machine, {bench.file("in.img")});
    const ProgramResult r = sim(bench.machine, {"image", "export", "-"});
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.output, test_support::read_file(bench.file("in.img")));
    EXPECT_NE(r.errors.find("exported to standard output as a raw image: 102 sectors"), std::string::npos) << r.errors;
}

// The message names the reason; the machine, the outputs' directory and
// what stood at the output's name are as they were, with no file left
// half made.
struct Refusal {
    const char* name;
    std::function<void(const Bench&)> setup;
    std::vector<std::string> args;  // "@" stands for the bench's directory
    const char* message;
};

std::vector<std::string> with_dir(const std::vector<std::string>& args, const Bench& bench) {
    std::vector<std::string> out;
    for (std::string a : args) {
        if (const std::size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, bench.dir.path());
        out.push_back(a);
    }
    return out;
}

void expect_refused(const Refusal& c, const std::string& verb, const std::string& ending) {
    SCOPED_TRACE(c.name);
    Bench bench;
    test_support::write_file(bench.file("in.img"), stamped(3 * 2 * 17, 5));
    imports(bench.machine, {bench.file("in.img")});
    if (c.setup) c.setup(bench);
    const auto machine_before = files_in(bench.machine);
    const auto dir_before = files_in(bench.dir.path());
    std::vector<std::string> args{"image", verb};
    for (const std::string& a : with_dir(c.args, bench)) args.push_back(a);
    const ProgramResult r = sim(bench.machine, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.substr(r.errors.size() - std::min(r.errors.size(), ending.size())), ending) << r.errors;
    EXPECT_TRUE(files_in(bench.machine) == machine_before) << "the machine changed";
    EXPECT_TRUE(files_in(bench.dir.path()) == dir_before) << "the outputs' directory changed";
}

TEST(ImageExport, RefusesAndLeavesEverythingAsItWas) {
    auto link = [](std::string target, std::string name, bool hard) {
        return [=](const Bench& b) {
            const std::string from = b.machine + "/" + target;
            ASSERT_EQ(hard ? ::link(from.c_str(), b.file(name).c_str()) : symlink(from.c_str(), b.file(name).c_str()),
                      0);
        };
    };
    const Refusal cases[] = {
        {"an unformatted drive",
         [](const Bench& b) {
             test_support::make_machine(b.machine, {"--cylinders", "3", "--heads", "2", "--unformatted"});
         },
         {"@/out.img"},
         "the drive is not formatted (cylinder 0 head 0 carries no numbered sector)"},
        {"a track formatted otherwise",
         [](const Bench& b) {
             formats(b.machine, 2, 1, {{0, 1}, {0, 2}});
         },
         {"@/out.img"},
         "the drive's tracks are formatted differently: cylinder 0 head 0 has sectors 1 to 17, cylinder 2 head 1 "
         "sectors 1 to 2"},
        {"no drive 1", nullptr, {"@/out.img", "--drive", "1"}, "the machine has no drive 1"},
        {"the machine's media image", nullptr, {"@/machine/media.img"}, "is one of the machine's own files"},
        {"a hard link to a snapshot's image",
         [&](const Bench& b) {
             ASSERT_EQ(sim(b.machine, {"snapshot", "save", "kept"}).exit_status, 0);
             link("snapshots/kept/media.img", "hard.img", true)(b);
         },
         {"@/hard.img"},
         "is one of the machine's own files"},
        {"a symbolic link to cmos.bin",
         link("cmos.bin", "soft.img", false),
         {"@/soft.img"},
         "is one of the machine's own files"},
        {"a mapfile over machine.toml",
         nullptr,
         {"@/out.img", "--mapfile", "@/machine/machine.toml"},
         "is one of the machine's own files"},
        {"a directory",
         [](const Bench& b) { std::filesystem::create_directory(b.file("out.img")); },
         {"@/out.img"},
         "out.img is not a plain file"},
        {"a named pipe",
         [](const Bench& b) { ASSERT_EQ(mkfifo(b.file("out.img").c_str(), 0644), 0); },
         {"@/out.img"},
         "out.img is not a plain file"},
        {"the image as its own mapfile",
         nullptr,
         {"@/out.img", "--mapfile", "@/./out.img"},
         "the image and the mapfile are the same file"},
        {"a mapfile to standard output",
         nullptr,
         {"@/out.img", "--mapfile", "-"},
         "the mapfile goes to a file, not standard output"},
        {"a directory that is not there", nullptr, {"@/none/out.img"}, "cannot make a file in"},
    };
    for (const Refusal& c : cases) expect_refused(c, "export", "\n");
}

TEST(ImageExport, AFailedWriteLeavesTheOldFileAndNoHalfMadeOne) {
    Bench bench({"--cylinders", "20", "--heads", "4", "--sectors", "17"});
    test_support::write_file(bench.file("in.img"), stamped(20 * 4 * 17, 6));
    imports(bench.machine, {bench.file("in.img")});
    test_support::write_file(bench.file("out.img"), "the old image");
    // 100 blocks of 512 bytes: the image is 680 KiB.
    const auto [said, status] = shell("ulimit -f 100; " + test_support::bin_path("cv4900-sim") + " --machine " +
                                      bench.machine + " image export " + bench.file("out.img") + " 2>&1");
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said, "cv4900-sim: cannot write " + bench.file("out.img") +
                        ": the file would exceed the file-size limit (ulimit -f); " + bench.file("out.img") +
                        " is as it was\n");
    EXPECT_EQ(files_in(bench.dir.path()).size(), 3u) << "machine, in.img, out.img and nothing else";
    EXPECT_EQ(test_support::read_file(bench.file("out.img")), "the old image");
}

// ---------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------

TEST(ImageImport, AFatFileSystemGoesOnSurvivesVexAndComesBackWhole) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
    Bench bench({"--cylinders", "40", "--heads", "4", "--sectors", "17"});
    const std::string fat = bench.file("fat.img");
    const std::uint64_t bytes = 40 * 4 * 17 * SECTOR;
    ASSERT_EQ(
        shell("truncate -s " + std::to_string(bytes) + " " + fat + " && mkfs.fat -n CV4900 " + fat + " >/dev/null")
            .second,
        0);
    std::mt19937 random(28);
    const std::vector<std::pair<std::string, std::size_t>> files = {{"BIG.BIN", 70001}, {"ONE.TXT", 513}, {"EMPTY", 0}};
    for (const auto& [name, size] : files) {
        std::string content(size, '\0');
        for (char& c : content) c = static_cast<char>(random());
        test_support::write_file(bench.file(name), content);
        ASSERT_EQ(shell("mcopy -i " + fat + " " + bench.file(name) + " ::" + name).second, 0);
    }
    imports(bench.machine, {fat});

    const std::string scans = vex(bench.machine, "cyl:40\nheads:4\nsectors:17\nc:0\nra\nc:0\nrva\n");
    EXPECT_EQ(scans.find("ERROR"), std::string::npos) << scans;
    EXPECT_EQ(scans.find("Corrected"), std::string::npos) << scans;

    const std::string back = bench.file("back.img");
    EXPECT_EQ(exported(bench.machine, back), test_support::read_file(fat));
    const auto [checked, check_status] = shell("fsck.fat -n " + back + " 2>&1");
    EXPECT_EQ(check_status, 0) << checked;
    for (const auto& [name, size] : files) {
        const std::string out = bench.file("out-" + name);
        ASSERT_EQ(shell("mcopy -i " + back + " ::" + name + " " + out).second, 0) << name;
        EXPECT_EQ(test_support::read_file(out), test_support::read_file(bench.file(name))) << name;
    }
}

TEST(ImageImport, AFixedVhdMadeByQemuImports) {
    REQUIRE_TOOLS("qemu-img", "qemu-io");
    // 20 x 4 x 17 sectors: a size qemu's own geometry for it fills exactly.
    Bench bench({"--cylinders", "20", "--heads", "4", "--sectors", "17"});
    const std::uint64_t bytes = 20 * 4 * 17 * SECTOR;
    const std::string vhd = bench.file("q.vhd");
    ASSERT_EQ(shell("qemu-img create -q -f vpc -o subformat=fixed " + vhd + " " + std::to_string(bytes)).second, 0);
    ASSERT_EQ(shell("qemu-io -f vpc -c 'write -q -P 0x5a 1024 512' -c 'write -q -P 0xa5 " +
                    std::to_string(bytes - SECTOR) + " 512' " + vhd)
                  .second,
              0);
    imports(bench.machine, {vhd, "--format", "vhd"});
    EXPECT_EQ(reported(bench.machine, 0, 0, 3), hex(std::string(SECTOR, '\x5a')));
    EXPECT_EQ(reported(bench.machine, 19, 3, 17), hex(std::string(SECTOR, '\xa5')));
    ASSERT_EQ(shell("qemu-img convert -f vpc -O raw " + vhd + " " + bench.file("q.raw")).second, 0);
    EXPECT_EQ(exported(bench.machine, bench.file("back.img")), test_support::read_file(bench.file("q.raw")));
}

// A VHD footer with one field changed (and its checksum made right again
// unless `keep_checksum`).
void change_footer(const std::string& path, std::size_t at, const std::string& bytes, bool keep_checksum = false) {
    std::string vhd = test_support::read_file(path);
    const std::size_t footer = vhd.size() - 512;
    vhd.replace(footer + at, bytes.size(), bytes);
    if (!keep_checksum) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            if (i < 64 || i >= 68) sum += static_cast<unsigned char>(vhd[footer + i]);
        sum = ~sum;
        for (int i = 0; i < 4; ++i)
            vhd[footer + 64 + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (24 - 8 * i));
    }
    test_support::write_file(path, vhd);
}

TEST(ImageImport, RefusesBeforeWritingAndNamesTheFirstBadPlace) {
    const std::uint64_t drive_sectors = 3 * 2 * 17;
    auto file_of = [](std::uint64_t bytes, unsigned seed = 9) {
        return [=](const Bench& b) {
            test_support::write_file(b.file("new.img"), stamped(bytes / SECTOR + 1, seed).substr(0, bytes));
        };
    };
    auto then = [](std::function<void(const Bench&)> first, std::function<void(const Bench&)> second) {
        return [=](const Bench& b) {
            first(b);
            second(b);
        };
    };
    auto vhd_of_drive = [](const Bench& b) {
        ASSERT_EQ(sim(b.machine, {"image", "export", b.file("new.vhd"), "--format", "vhd"}).exit_status, 0);
    };
    const auto whole = file_of(drive_sectors * SECTOR);
    const Refusal cases[] = {
        {"a smaller file",
         file_of(1024),
         {"@/new.img"},
         "its size is not the drive's: it holds 1024 bytes, drive 0 holds 52224 bytes (3 cylinders, 2 heads, 17 "
         "sectors); --partial takes a smaller file"},
        {"a larger file, even with --partial",
         file_of(52224 + 512),
         {"@/new.img", "--partial"},
         "it holds 52736 bytes, drive 0 holds 52224 bytes"},
        {"a part of a sector",
         file_of(1000),
         {"@/new.img", "--partial"},
         "it holds 1000 bytes, not a whole number of 512-byte sectors"},
        {"a VHD taken for raw", vhd_of_drive, {"@/new.vhd"}, "it ends with a VHD footer: --format vhd"},
        {"a slot flagged bad",
         then(whole, [](const Bench& b) { formats(b.machine, 1, 0, slots_of_17(5)); }),
         {"@/new.img"},
         "cylinder 1 head 0 sector 5 (byte 19456 of the file) cannot hold data: its slot is flagged bad"},
        {"the first of two bad places",
         then(whole,
              [](const Bench& b) {
                  formats(b.machine, 2, 0, slots_of_17(0, 3));
                  formats(b.machine, 1, 1, slots_of_17(0, 9));
              }),
         {"@/new.img"},
         "cylinder 1 head 1 sector 9 (byte 30208 of the file) cannot hold data: no slot carries its number"},
        {"a flaw over an ID field",
         then(whole, [](const Bench& b) { add_defect(b.machine, 0, 1, 4, "id", 3); }),
         {"@/new.img"},
         "cylinder 0 head 1 sector 5 (byte 10752 of the file) cannot hold data: a defect lies over its ID field"},
        {"a flaw beyond the ECC",
         then(whole, [](const Bench& b) { add_defect(b.machine, 2, 1, 0, "data", 30); }),
         {"@/new.img"},
         "cylinder 2 head 1 sector 1 (byte 43520 of the file) cannot hold data: a defect in its data is beyond the "
         "ECC"},
        {"a track formatted otherwise",
         then(whole,
              [](const Bench& b) {
                  formats(b.machine, 2, 1, {{0, 1}});
              }),
         {"@/new.img"},
         "cylinder 2 head 1 sectors 1 to 1"},
        {"not a VHD", whole, {"@/new.img", "--format", "vhd"}, "it does not end with a VHD footer"},
        {"a VHD too short", file_of(100), {"@/new.img", "--format", "vhd"}, "it is too short for a VHD (100 bytes)"},
        {"a damaged VHD footer",
         then(vhd_of_drive, [](const Bench& b) { change_footer(b.file("new.vhd"), 40, "\x01", true); }),
         {"@/new.vhd", "--format", "vhd"},
         "its VHD footer is damaged"},
        {"a dynamic VHD",
         then(vhd_of_drive, [](const Bench& b) { change_footer(b.file("new.vhd"), 60, std::string("\0\0\0\3", 4)); }),
         {"@/new.vhd", "--format", "vhd"},
         "it is a dynamic VHD; only a fixed one can be imported"},
        {"a VHD whose footer gives another size",
         then(vhd_of_drive,
              [](const Bench& b) { change_footer(b.file("new.vhd"), 48, std::string("\0\0\0\0\0\0\xD0\0", 8)); }),
         {"@/new.vhd", "--format", "vhd"},
         "its VHD footer gives 53248 bytes of data, but 52224 lie before the footer"},
        {"standard input", nullptr, {"-"}, "image import reads a file, not standard input"},
        {"a named pipe",
         [](const Bench& b) { ASSERT_EQ(mkfifo(b.file("new.img").c_str(), 0644), 0); },
         {"@/new.img"},
         "new.img is not a plain file"},
        {"a file that is not there", nullptr, {"@/none.img"}, "cannot read"},
        {"the machine's own image", nullptr, {"@/machine/media.img", "--partial"}, "is one of the machine's own files"},
        {"the image as its own mapfile",
         whole,
         {"@/new.img", "--mapfile", "@/new.img"},
         "the image and the mapfile are the same file"},
        {"a mapfile to standard output",
         whole,
         {"@/new.img", "--mapfile", "-"},
         "the mapfile goes to a file, not standard output"},
        {"a mapfile over the machine's CMOS",
         whole,
         {"@/new.img", "--mapfile", "@/machine/cmos.bin"},
         "is one of the machine's own files"},
        {"no drive 1", whole, {"@/new.img", "--drive", "1"}, "the machine has no drive 1"},
    };
    for (const Refusal& c : cases) {
        const std::string ending = std::string(c.name) == "no drive 1" ? "\n" : "; nothing imported\n";
        expect_refused(c, "import", ending);
    }
}

TEST(ImageImport, SkipBadLeavesOutWhatTheDriveCannotHoldAndListsIt) {
    REQUIRE_TOOLS("ddrescuelog");
    Bench bench;
    formats(bench.machine, 1, 0, slots_of_17(5));
    add_defect(bench.machine, 2, 1, 2, "id", 8);    // slot 2: sector 3
    add_defect(bench.machine, 0, 0, 0, "data", 3);  // corrected on reading
    const std::string file = stamped(3 * 2 * 17, 10);
    test_support::write_file(bench.file("in.img"), file);

    const ProgramResult listed = sim(bench.machine, {"image", "import", bench.file("in.img"), "--skip-bad"});
    ASSERT_EQ(listed.exit_status, 0) << listed.errors;
    EXPECT_EQ(listed.output,
              "skipped cylinder 1 head 0 sector 5 (logical sector 38): its slot is flagged bad\n"
              "skipped cylinder 2 head 1 sector 3 (logical sector 87): a defect lies over its ID field\n" +
                  bench.file("in.img") +
                  " imported onto drive 0 (3 cylinders, 2 heads, 17 sectors): 100 sectors written, 2 skipped, 1 on "
                  "correctable defects\n");

    const json j = sim_json(bench.machine,
                            {"image", "import", bench.file("in.img"), "--skip-bad", "--mapfile", bench.file("in.map")});
    EXPECT_EQ(j["sectors_written"], 100);
    EXPECT_EQ(j["bad"], 2);
    EXPECT_EQ(j["corrected"], 1);
    EXPECT_EQ(j["skipped"][1], json({{"cylinder", 2},
                                     {"head", 1},
                                     {"sector", 3},
                                     {"logical_sector", 87},
                                     {"reason", "a defect lies over its ID field"}}));
    EXPECT_EQ(bad_in_mapfile(bench.file("in.map")), (std::set<std::uint64_t>{38, 87}));

    const std::string image = exported(bench.machine, bench.file("out.img"));
    for (std::uint64_t i = 0; i < 3 * 2 * 17; ++i)
        EXPECT_EQ(sector_of(image, i), i == 38 || i == 87 ? std::string(SECTOR, '\0') : sector_of(file, i)) << i;
    EXPECT_EQ(reported(bench.machine, 1, 0, 5), hex(std::string(SECTOR, '\0'))) << "the flagged slot stays as it was";
}

TEST(ImageImport, PartialLeavesTheSectorsAfterTheFileAsTheyWere) {
    Bench bench;
    const std::string before = stamped(3 * 2 * 17, 11);
    test_support::write_file(bench.file("whole.img"), before);
    imports(bench.machine, {bench.file("whole.img")});
    const std::string part = stamped(40, 12);  // two tracks and 6 sectors
    test_support::write_file(bench.file("part.img"), part);
    imports(bench.machine, {bench.file("part.img"), "--partial"});
    EXPECT_EQ(exported(bench.machine, bench.file("out.img")), part + before.substr(part.size()));
}

std::uint64_t blocks_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_blocks);
}

TEST(ImageImport, TracksThatWouldNotChangeAreNotWritten) {
    Bench bench({"--cylinders", "20", "--heads", "4", "--sectors", "17"});
    const std::string image = bench.machine + "/media.img";
    const std::uint64_t blocks = blocks_of(image);
    std::string zeros(20 * 4 * 17 * SECTOR, '\0');
    test_support::write_file(bench.file("zeros.img"), zeros);
    EXPECT_EQ(sim_json(bench.machine, {"image", "import", bench.file("zeros.img")})["tracks_changed"], 0);
    EXPECT_EQ(blocks_of(image), blocks) << "the image stays sparse";
    zeros[30 * 17 * SECTOR + 100] = 1;
    test_support::write_file(bench.file("one.img"), zeros);
    EXPECT_EQ(sim_json(bench.machine, {"image", "import", bench.file("one.img")})["tracks_changed"], 1);
    EXPECT_EQ(sim_json(bench.machine, {"image", "import", bench.file("one.img")})["tracks_changed"], 0);
}

// Every track of drive 0 holds either what `old` held there or what `now`
// holds, all of its sectors alike; counts the tracks of each.
std::pair<int, int> tracks_old_and_new(const std::string& machine, const std::string& old, const std::string& now,
                                       int heads, int sectors) {
    auto m = sim_test::open_machine(machine);
    std::pair<int, int> counts{0, 0};
    for (int c = 0; c < m->config().drives[0].cylinders; ++c) {
        for (int h = 0; h < heads; ++h) {
            const sim::TrackView track = m->media().track(c, h);
            int as_old = 0;
            int as_new = 0;
            for (int k = 0; k < track.slot_count(); ++k) {
                const std::uint64_t i = static_cast<std::uint64_t>((c * heads + h) * sectors + track.sector(k) - 1);
                const std::string data(reinterpret_cast<const char*>(track.data(k)), SECTOR);
                as_old += data == sector_of(old, i);
                as_new += data == sector_of(now, i);
            }
            EXPECT_TRUE(as_old == sectors || as_new == sectors)
                << "cylinder " << c << " head " << h << ": " << as_old << " sectors old, " << as_new << " new";
            counts.first += as_old == sectors;
            counts.second += as_new == sectors;
        }
    }
    return counts;
}

// Imports killed with `signal` at moments spread over the time one import
// takes, the drive set back by `reset` before each; every track is whole
// afterwards. Returns the imports cut short, trying until one was (or 30
// times).
int killed_imports(const Bench& bench, const std::string& old, const std::string& now, int signal,
                   const std::function<void()>& reset) {
    const std::string in = bench.file("now.img");
    test_support::write_file(in, now);
    auto start = [&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const pid_t pid =
            test_support::spawn_program("cv4900-sim", {"--machine", bench.machine, "image", "import", in}, {}, actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    reset();
    const auto began = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::mt19937 pick(2800 + static_cast<unsigned>(signal));
    int cut_short = 0;
    for (int trial = 0; trial < 30 && (cut_short == 0 || trial < 4); ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        reset();
        const pid_t pid = start();
        std::this_thread::sleep_for(std::chrono::microseconds(pick() % static_cast<unsigned>(took.count() + 1)));
        kill(pid, signal);
        waitpid(pid, &status, 0);
        const auto [as_old, as_new] = tracks_old_and_new(bench.machine, old, now, 9, 36);
        cut_short += as_old > 0 && as_new > 0;
    }
    return cut_short;
}

TEST(ImageImport, AKillLeavesEveryTrackAsItWasOrWhollyImported) {
    // A fresh drive each time: every track is laid down whole in one write.
    Bench bench({"--cylinders", "300"});
    const std::uint64_t sectors = 300 * 9 * 36;
    const int cut_short =
        killed_imports(bench, std::string(sectors * SECTOR, '\0'), stamped(sectors, 13), SIGKILL, [&] {
            test_support::make_machine(bench.machine, {"--cylinders", "300", "--no-defects"});
        });
    EXPECT_GT(cut_short, 0) << "no kill landed inside an import";
}

TEST(ImageImport, ATerminationSignalStopsItBetweenTwoTracks) {
    // A drive written before: its tracks are changed in place.
    Bench bench({"--cylinders", "300"});
    const std::uint64_t sectors = 300 * 9 * 36;
    const std::string old = stamped(sectors, 14);
    test_support::write_file(bench.file("old.img"), old);
    const int cut_short = killed_imports(bench, old, stamped(sectors, 15), SIGTERM,
                                         [&] { imports(bench.machine, {bench.file("old.img")}); });
    EXPECT_GT(cut_short, 0) << "no signal landed inside an import";
}

// ---------------------------------------------------------------------------
// Two drives, a full disk
// ---------------------------------------------------------------------------

TEST(Images, DriveOneIsServedThroughItsOwnMediaAndDefects) {
    Bench bench({"--cylinders", "3", "--heads", "2", "--sectors", "17", "--drives", "2"});
    const std::string drive0 = test_support::read_file(bench.machine + "/media.img");
    const std::string file = stamped(3 * 2 * 17, 16);
    test_support::write_file(bench.file("in.img"), file);
    imports(bench.machine, {bench.file("in.img"), "--drive", "1"});
    EXPECT_EQ(test_support::read_file(bench.machine + "/media.img"), drive0) << "drive 0 untouched";
    EXPECT_EQ(reported(bench.machine, 2, 1, 17, 1), hex(sector_of(file, 3 * 2 * 17 - 1)));
    // The option before the command, as the other commands take it.
    const ProgramResult r = sim(bench.machine, {"--drive", "1", "image", "export", bench.file("out1.img")});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(test_support::read_file(bench.file("out1.img")), file);
    EXPECT_EQ(exported(bench.machine, bench.file("out0.img")), std::string(file.size(), '\0'));

    // A flaw of drive 1 is drive 1's alone.
    const ProgramResult added = sim(bench.machine, {"--drive", "1", "defects", "add", "--cylinder", "0", "--head", "0",
                                                    "--slot", "0", "--field", "id", "--bits", "8"});
    ASSERT_EQ(added.exit_status, 0) << added.errors;
    EXPECT_EQ(sim_json(bench.machine, {"image", "export", bench.file("out1.img"), "--drive", "1"})["bad"], 1);
    EXPECT_EQ(sim_json(bench.machine, {"image", "export", bench.file("out0.img")})["bad"], 0);
}

class ImagesOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        disk = dir.file("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
        mounted = true;
        machine = disk + "/machine";
        test_support::make_machine(machine, {"--cylinders", "20", "--no-defects"});
    }
    void TearDown() override {
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
    }

    TempDir dir;
    std::string disk;
    std::string machine;
    bool mounted = false;
};

TEST_F(ImagesOnAFullDisk, AnImportWithoutRoomChangesNothingAndAnExportLeavesNoFile) {
    // 180 tracks of some 18 KiB each do not fit the 1 MiB disk.
    const std::string file = stamped(20 * 9 * 36, 17);
    test_support::write_file(dir.file("in.img"), file);
    const std::string before = test_support::read_file(machine + "/media.img");
    ProgramResult r = sim(machine, {"image", "import", dir.file("in.img")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("no room for it beside the machine (the filesystem is full); nothing imported"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(test_support::read_file(machine + "/media.img"), before);

    // Room for a few tracks: they go on. Then the disk fills up, and an
    // export beside the machine finds no room.
    test_support::write_file(dir.file("few.img"), file.substr(0, 4 * 36 * SECTOR));
    r = sim(machine, {"image", "import", dir.file("few.img"), "--partial"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string page(4096, 'x');
    while (write(filler, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {}
    close(filler);
    r = sim(machine, {"image", "export", disk + "/out.img"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "cv4900-sim: cannot write " + disk + "/out.img: the filesystem is full; nothing was written\n");
    EXPECT_EQ(files_in(disk).size(), 2u) << "the machine and the filler alone";
}

}  // namespace
