// SPDX-License-Identifier: MIT
// velta on a real terminal: a tmux session of 80 x 25, keys sent as a
// person types them, the screen read back from the pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/velta/velta_run.h"

namespace velta_test {
namespace {

std::string shell_output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
}

class TerminalSession {
public:
    explicit TerminalSession(const std::string& command)
        : tmux_("tmux -L velta-test-" + std::to_string(getpid()) + " ") {
        // The pane stays after velta ends and shows its exit status.
        EXPECT_EQ(std::system(
                      (tmux_ + "new-session -d -x 80 -y 25 '" + command + "; echo velta ended $?; sleep 30'").c_str()),
                  0);
    }
    ~TerminalSession() {
        if (std::system((tmux_ + "kill-server 2>/dev/null").c_str()) != 0) {
            // The server had already ended with its last pane.
        }
    }

    void keys(const std::string& names) { EXPECT_EQ(std::system((tmux_ + "send-keys " + names).c_str()), 0) << names; }
    std::string screen() { return shell_output(tmux_ + "capture-pane -p"); }
    bool on_alternate_screen() { return shell_output(tmux_ + "display -p '#{alternate_on}'") == "1\n"; }
    // The program the pane's shell runs (its first child).
    pid_t program_pid() {
        const std::string shell = shell_output(tmux_ + "display -p '#{pane_pid}'");
        const std::string children = test_support::read_file("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                                                             std::to_string(std::stoi(shell)) + "/children");
        return children.empty() ? -1 : std::stoi(children);
    }

    // Waits up to ten seconds for `text` to appear on the screen.
    bool shows(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux_;
};

TEST(Terminal, FormatsAndQuitsFullScreen) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    VeltaRun velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
    TerminalSession session("env CV4900_MACHINE=" + velta.machine() + " " + test_support::bin_path("velta") +
                            " 0 4 2 17");
    ASSERT_TRUE(session.shows("Enter drive specification at prompt or <CR> for default."));
    EXPECT_NE(session.screen().find(MARKER + " Drive (0/1) :      0"), std::string::npos);
    session.keys("Enter Enter Enter Enter Enter Enter Enter Enter Enter");
    ASSERT_TRUE(session.shows("ENTER MENU CHOICE"));
    session.keys("Up");
    ASSERT_TRUE(session.shows(MARKER + " Quit"));
    session.keys("f Enter");
    ASSERT_TRUE(session.shows("Format complete....."));
    EXPECT_NE(session.screen().find("Formatting cylinder:    3   head:  1"), std::string::npos);
    session.keys("Enter q Enter");
    // The terminal is given back as it was, and the program ends well.
    ASSERT_TRUE(session.shows("velta ended 0"));
    EXPECT_EQ(session.screen().find("ENTER MENU CHOICE"), std::string::npos);
    const auto track = velta.track(3, 1);
    for (const auto& slot : track["slots"]) EXPECT_EQ(slot["flag"], 0);
    EXPECT_EQ(track["slots"].size(), 17u);
}

// A signal whose default would leave the terminal raw on the alternate
// screen: velta ends by its exit path, gives the terminal back and leaves a
// machine that the next program opens.
TEST(Terminal, SignalAtTheMenuGivesTheTerminalAndTheMachineBack) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    VeltaRun velta({"--cylinders", "4", "--heads", "2", "--unformatted", "--no-defects"});
    TerminalSession session("env CV4900_MACHINE=" + velta.machine() + " " + test_support::bin_path("velta") +
                            " 0 4 2 17; echo velta status $?; stty -a | grep -c -- -icanon");
    ASSERT_TRUE(session.shows("Enter drive specification at prompt or <CR> for default."));
    session.keys("Enter Enter Enter Enter Enter Enter Enter Enter Enter");
    ASSERT_TRUE(session.shows("ENTER MENU CHOICE"));
    const pid_t pid = session.program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGQUIT), 0);
    ASSERT_TRUE(session.shows("velta ended"));
    const std::string screen = session.screen();
    EXPECT_NE(screen.find("velta status " + std::to_string(128 + SIGQUIT) + "\n0\n"), std::string::npos)
        << "ended by the exit path, the terminal not raw:\n"
        << screen;
    EXPECT_FALSE(session.on_alternate_screen());
    test_support::RunOptions info;
    info.args = {"--machine", velta.machine(), "info"};
    info.input_is_null = true;
    EXPECT_EQ(test_support::run_program("cv4900-sim", info).exit_status, 0);
}

}  // namespace
}  // namespace velta_test
