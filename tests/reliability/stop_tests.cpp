// SPDX-License-Identifier: MIT
// One Ctrl-C (SIGINT) ends vex whatever it is busy with: a command file
// that never ends, a help search through an endless file, a repeat or a
// soak test that runs on after the end of standard input. The program ends
// with status 0 by its ordinary exit path, and the machine opens afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using test_support::TempDir;

struct BusyCase {
    const char* name;
    const char* command_file;  // run from vex's command line
    const char* input;         // standard input, then its end
    const char* busy_output;   // on standard output once vex is busy
};

// vex on a small machine, standard output into a file the test watches.
class BusyVex {
public:
    BusyVex(const TempDir& dir, const BusyCase& c) : output_(dir.file("output")) {
        test_support::make_machine(dir.file("machine"), {"--cylinders", "4", "--no-defects"});
        test_support::write_file(dir.file("run.cmd"), c.command_file);
        test_support::write_file(dir.file("input"), c.input);
        // A help file that never ends.
        EXPECT_EQ(symlink("/dev/zero", dir.file("vexhlp.cmd").c_str()), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, dir.file("input").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        pid_ = test_support::spawn_program("vex", {"run.cmd"}, {"CV4900_MACHINE=" + dir.file("machine")}, actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BusyVex() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits (up to 60 s) for `text` in the output while vex runs.
    bool shows(const std::string& text) {
        for (int i = 0; i < 6000; ++i) {
            if (test_support::read_file(output_).find(text) != std::string::npos) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends one signal; the exit status once vex has ended, or -1 when it
    // still runs 30 s later.
    int status_after(int signal_number) {
        kill(pid_, signal_number);
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    bool started() const { return pid_ > 0; }

private:
    std::string output_;
    pid_t pid_ = -1;
};

class OneCtrlC : public ::testing::TestWithParam<BusyCase> {};

TEST_P(OneCtrlC, EndsTheProgramAtOnceWithStatusZero) {
    const BusyCase& c = GetParam();
    TempDir dir;
    BusyVex vex(dir, c);
    ASSERT_TRUE(vex.started());
    ASSERT_TRUE(vex.shows(c.busy_output));
    // Well into the busy part, not at the point where it begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vex.status_after(SIGINT), 0);

    test_support::RunOptions info;
    info.args = {"--machine", dir.file("machine"), "info"};
    info.input_is_null = true;
    EXPECT_EQ(test_support::run_program("cv4900-sim", info).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(BusyVex, OneCtrlC,
                         ::testing::Values(BusyCase{"CommandFileThatNeverEnds", "exec:/dev/zero\n", "", "  3 \n"},
                                           BusyCase{"HelpSearchThroughAnEndlessFile", "", "help:read\n",
                                                    "Interactive Mode"},
                                           BusyCase{"RepeatAfterTheEndOfInput", "", "cvt:2\nrep:-1\n", "  3 cvt:2"},
                                           BusyCase{"PassLoopAfterTheEndOfInput", "cyl:4\n", "ltt\n", "  1 ltt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
