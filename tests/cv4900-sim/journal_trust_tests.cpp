// SPDX-License-Identifier: MIT
// cv4900-sim's journal when what it reads is hostile or moves under it:
// files whose text is no UTF-8 or holds escape sequences, old and stray
// files, values out of range on its command line.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;
using test_support::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t HEADER_BYTES = 4096;
constexpr std::size_t RECORD_BYTES = 64;
constexpr std::size_t PROGRAM_OFFSET = 24;

ProgramResult tool(const std::string& machine, const std::vector<std::string>& args) {
    test_support::RunOptions options;
    options.args = {"--machine", machine};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    return test_support::run_program("cv4900-sim", options);
}

ProgramResult vex(const std::string& machine, const std::string& dir, const std::string& commands) {
    test_support::write_file(dir + "/run.cmd", commands);
    test_support::RunOptions options;
    options.args = {"run.cmd"};
    options.machine = machine;
    options.work_dir = dir;
    options.input_is_null = true;
    return test_support::run_program("vex", options);
}

// Overwrites `bytes` at `offset` of a file.
void patch(const std::string& path, std::size_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// No byte a terminal acts on: controls other than the line end, and no
// byte of a sequence that is no UTF-8 (JSON parses the rest).
bool terminal_safe(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0xff || c == 0xfe) return false;
    return true;
}

class JournalTrust : public ::testing::Test {
protected:
    void SetUp() override {
        machine = dir.file("machine");
        test_support::make_machine(machine, {"--cylinders", "3", "--heads", "2", "--no-defects"});
    }
    TempDir dir;
    std::string machine;
};

// Every field read from a file is shown escaped, in text and in JSON: a
// journal's program name, a lock's holder, a line of a defect list.
TEST_F(JournalTrust, TextReadFromFilesIsShownEscapedNeverRaw) {
    ASSERT_EQ(vex(machine, dir.path(), "c:1,h:0,s:1,b:1,read\n").exit_status, 0);
    // A program field of twelve bytes: a title sequence and a byte that is no UTF-8.
    patch(machine + "/journal.bin", HEADER_BYTES + PROGRAM_OFFSET,
          std::string("\x1b]0;x\x07v\xff\x9b"
                      "2Ja",
                      12));
    const std::string escaped = "\\x1b]0;x\\x07v\\xff\\x9b2Ja";

    const ProgramResult text = tool(machine, {"journal"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    EXPECT_TRUE(terminal_safe(text.output)) << text.output;
    EXPECT_NE(text.output.find("  " + escaped + "  read-nr  C 1 H 0 S 1 x1"), std::string::npos) << text.output;

    const ProgramResult lines = tool(machine, {"journal", "--json"});
    ASSERT_EQ(lines.exit_status, 0) << lines.errors;
    EXPECT_EQ(json::parse(lines.output)["program"], escaped);
    const ProgramResult follow_filter = tool(machine, {"journal", "--json", "--program", "vex"});
    EXPECT_EQ(follow_filter.exit_status, 0) << follow_filter.errors;

    // A line of a label quoted in the refusal.
    test_support::write_file(dir.file("label.txt"), "1 0 \x1b[2J\xff 8\n");
    const ProgramResult label = tool(machine, {"defects", "import", dir.file("label.txt"), "--format", "label"});
    EXPECT_EQ(label.exit_status, 1);
    EXPECT_TRUE(terminal_safe(label.errors)) << label.errors;
    EXPECT_NE(label.errors.find("\\x1b[2J\\xff"), std::string::npos) << label.errors;

    // A lock whose holder's name is an escape sequence, held.
    const int lock = open((machine + "/lock").c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(lock, 0);
    // Its holder, this process, as the lock file names it.
    const std::string pid = std::to_string(getpid());
    const std::string holder = "vex\x1b]2;owned\x07 (pid " + pid + ")\n";
    ASSERT_EQ(write(lock, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    for (const char* program : {"cv4900-sim", "vex"}) {
        test_support::RunOptions options;
        if (std::string(program) == "cv4900-sim") options.args = {"--machine", machine, "power-cycle"};
        options.machine = machine;
        options.input_is_null = true;
        const ProgramResult refused = test_support::run_program(program, options);
        EXPECT_EQ(refused.exit_status, 1) << program;
        EXPECT_TRUE(terminal_safe(refused.errors)) << program << ": " << refused.errors;
        EXPECT_NE(refused.errors.find("in use by vex\\x1b]2;owned\\x07 (pid " + pid + ")"), std::string::npos)
            << program << ": " << refused.errors;
    }
    close(lock);
}

}  // namespace
