// SPDX-License-Identifier: MIT
// A screen program on a real terminal: platform-probe run inside tmux, the
// screen read back with capture-pane, keys sent with send-keys.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/run_program.h"

namespace {

using test_support::read_file;

std::string run_capture(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    pclose(pipe);
    return text;
}

class TmuxTerminal : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        // A socket of the test's own, removed with its directory.
        socket_ = dir_.file("tmux.socket");
        test_support::write_file(dir_.file("tmux.conf"), "set -g status off\n");
    }

    void TearDown() override {
        if (!socket_.empty() && std::system((tmux() + " kill-server >/dev/null 2>&1").c_str()) != 0) {
            // The server had already ended with its last pane.
        }
    }

    std::string tmux() const { return "tmux -S " + socket_ + " -f " + dir_.file("tmux.conf"); }

    // Starts the probe in a pane of `size` (80x25 unless given); after it
    // ends, its exit status and the terminal's settings are written to files.
    void start(const std::string& probe_ops, const std::string& size = "-x 80 -y 25",
               const std::string& mode = "screen") {
        // The shell around the probe ignores Ctrl-C, so it lives on to
        // record how the probe ended.
        const std::string script = "trap '' INT; " + test_support::bin_path("platform-probe") + " " + mode + " " +
                                   probe_ops + " 2>" + dir_.file("keys") + "; echo $? >" + dir_.file("status") +
                                   "; stty -a >" + dir_.file("stty") + "; sleep 30";
        test_support::write_file(dir_.file("run.sh"), script + "\n");
        const std::string command = tmux() + " new-session -d -s probe " + size + " 'sh " + dir_.file("run.sh") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The same with the probe's pid written to the file "pid", for a test
    // that signals it.
    void start_with_pid(const std::string& probe_ops) {
        const std::string script = "trap '' INT; sh -c 'echo $$ >" + dir_.file("pid") + "; exec \"$0\" \"$@\"' " +
                                   test_support::bin_path("platform-probe") + " screen " + probe_ops + " 2>" +
                                   dir_.file("keys") + "; echo $? >" + dir_.file("status") + "; stty -a >" +
                                   dir_.file("stty") + "; sleep 30";
        test_support::write_file(dir_.file("run.sh"), script + "\n");
        const std::string command = tmux() + " new-session -d -s probe -x 80 -y 25 'sh " + dir_.file("run.sh") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    bool on_alternate_screen() { return run_capture(tmux() + " display -p -t probe '#{alternate_on}'") == "1\n"; }

    std::string screen(bool with_attributes = false) {
        return run_capture(tmux() + " capture-pane -p " + (with_attributes ? "-e " : "") + "-t probe");
    }

    void keys(const std::string& names) {
        EXPECT_EQ(std::system((tmux() + " send-keys -t probe " + names).c_str()), 0) << names;
    }

    template <typename Read>
    bool eventually_contains(Read read, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (read().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool screen_shows(const std::string& text) {
        return eventually_contains([this] { return screen(); }, text);
    }
    bool file_holds(const std::string& name, const std::string& text) {
        return eventually_contains([this, &name] { return read_file(dir_.file(name)); }, text);
    }

    test_support::TempDir dir_;
    std::string socket_;
};

TEST_F(TmuxTerminal, DrawsThePageAndReadsKeys) {
    start(
        "'print:Menu\\n\\x10 Format' cursor:3,5 attr:0x56,0x70,1 cursor:4,0 key key 'print:after' key key key "
        "key key key key");
    ASSERT_TRUE(screen_shows("\u25BA Format"));
    const std::string page = screen();
    EXPECT_EQ(page.substr(0, page.find("\n\n\n")), "Menu\n\u25BA Format\n\n     V");
    EXPECT_NE(screen(true).find("\x1b[7mV"), std::string::npos) << "attribute 0x70 in reverse video";

    keys("Down");
    ASSERT_TRUE(screen_shows("after"));
    keys("Escape");
    ASSERT_TRUE(file_holds("keys", "key=27\n"));
    keys("IC q Enter");
    ASSERT_TRUE(file_holds("keys", "key=13\n"));
    keys("C-c");
    ASSERT_TRUE(file_holds("status", "\n"));

    EXPECT_EQ(read_file(dir_.file("keys")), "key=0\nkey=80\nkey=27\nkey=0\nkey=82\nkey=113\nkey=13\n");
    EXPECT_EQ(read_file(dir_.file("status")), "0\n") << "Ctrl-C ends the program with status 0";
    const std::string settings = read_file(dir_.file("stty"));
    EXPECT_EQ(settings.find("-icanon"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("-echo "), std::string::npos) << settings;
    EXPECT_NE(screen().find("Menu\n\u25BA Format"), std::string::npos) << "the last page stays on the terminal";
    EXPECT_EQ(screen(true).find("\x1b[7m"), std::string::npos) << "as plain text on the terminal's own screen";
}

// Console output on a terminal is buffered, and still shows while the
// program goes on working: here it prints and then works for 20 s without
// printing or reading anything more.
TEST_F(TmuxTerminal, ConsoleOutputShowsWhileTheProgramWorksOn) {
    start("print:marks... pause:20000", "-x 80 -y 25", "console");
    EXPECT_TRUE(screen_shows("marks..."));
}

// A terminal smaller than the page shows the notice and nothing of the
// page; once it is large enough the page appears at once, even while the
// program waits for a key.
TEST_F(TmuxTerminal, TooSmallShowsTheSizeNeededUntilResized) {
    start("'print:Menu\\n\\x10 Format' cursor:24,70 'print:corner' key cursor:2,0 'print:after' key", "-x 60 -y 20");
    ASSERT_TRUE(screen_shows("This program needs 80x25; the terminal is 60x20."));
    EXPECT_EQ(screen().find("Menu"), std::string::npos);
    EXPECT_EQ(screen().find("corner"), std::string::npos);

    ASSERT_EQ(std::system((tmux() + " resize-window -t probe -x 70 -y 30").c_str()), 0);
    ASSERT_TRUE(screen_shows("the terminal is 70x30."));

    ASSERT_EQ(std::system((tmux() + " resize-window -t probe -x 80 -y 25").c_str()), 0);
    ASSERT_TRUE(screen_shows("corner"));
    const std::string page = screen();
    EXPECT_EQ(page.substr(0, page.find("\n\n")), "Menu\n\u25BA Format");
    EXPECT_EQ(page.find("needs 80x25"), std::string::npos);
    keys("x");
    ASSERT_TRUE(screen_shows("after"));
    keys("C-c");
    ASSERT_TRUE(file_holds("status", "\n"));
}

// Alt chords as the terminal sends them (ESC and the key at once) are the
// PC's extended keys; Escape pressed alone stays Escape.
TEST_F(TmuxTerminal, AltChordsAreExtendedKeys) {
    start("'print:ready' key key key key key key key");
    ASSERT_TRUE(screen_shows("ready"));
    keys("M-q");
    ASSERT_TRUE(file_holds("keys", "key=16\n"));
    keys("M-Enter");
    ASSERT_TRUE(file_holds("keys", "key=28\n"));
    keys("Escape");
    ASSERT_TRUE(file_holds("keys", "key=27\n"));
    keys("M-1");
    ASSERT_TRUE(file_holds("status", "\n"));
    EXPECT_EQ(read_file(dir_.file("keys")), "key=0\nkey=16\nkey=0\nkey=28\nkey=27\nkey=0\nkey=120\n");
}

class CrashedTerminal : public TmuxTerminal, public testing::WithParamInterface<const char*> {};

// A crash raised by the program and a fault of one of its instructions.
TEST_P(CrashedTerminal, GivesTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps the fault signals to itself and reports the
    // fault; no handler of the program sees them.
    if (std::string(GetParam()) == "fault") GTEST_SKIP() << "AddressSanitizer handles faults";
#endif
    start(std::string("print:crashing key ") + GetParam());
    ASSERT_TRUE(screen_shows("crashing"));
    keys("x");
    ASSERT_TRUE(file_holds("stty", "\n"));
    EXPECT_NE(read_file(dir_.file("status")), "0\n");
    const std::string settings = read_file(dir_.file("stty"));
    EXPECT_EQ(settings.find("-icanon"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("-echo "), std::string::npos) << settings;
    EXPECT_EQ(screen().find("crashing"), std::string::npos) << "the terminal's own screen is back";
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashedTerminal, testing::Values("crash", "fault"),
                         [](const auto& info) { return std::string(info.param); });

// Every signal that ends a program, sent by another process while the
// program waits for a key on the full screen: the program ends by its
// ordinary exit path (status 128 + the signal, the last page written to the
// terminal's own screen), and the terminal is back in its own modes.
class SignalledTerminal : public TmuxTerminal, public testing::WithParamInterface<int> {};

TEST_P(SignalledTerminal, EndsByTheExitPathAndGivesTheTerminalBack) {
    const int signal_number = GetParam();
    start_with_pid("print:waiting key 'print: not reached'");
    ASSERT_TRUE(screen_shows("waiting"));
    ASSERT_TRUE(on_alternate_screen());
    ASSERT_TRUE(file_holds("pid", "\n"));
    ASSERT_EQ(kill(std::stoi(read_file(dir_.file("pid"))), signal_number), 0);
    ASSERT_TRUE(file_holds("stty", "\n"));

    EXPECT_EQ(read_file(dir_.file("status")), std::to_string(128 + signal_number) + "\n");
    const std::string settings = read_file(dir_.file("stty"));
    EXPECT_EQ(settings.find("-icanon"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("-echo "), std::string::npos) << settings;
    EXPECT_FALSE(on_alternate_screen());
    EXPECT_NE(screen().find("waiting"), std::string::npos) << "the last page is written on the way out";
    EXPECT_EQ(screen().find("not reached"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledTerminal,
                         testing::Values(SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF,
                                         SIGXCPU, SIGIO, SIGPWR, SIGSEGV, SIGBUS, SIGABRT, SIGRTMIN, SIGRTMAX),
                         [](const auto& info) {
                             const char* name = sigabbrev_np(info.param);
                             return std::string(name != nullptr ? name : "RT") + std::to_string(info.param);
                         });

}  // namespace
