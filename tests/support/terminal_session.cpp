// SPDX-License-Identifier: MIT
#include "tests/support/terminal_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {

namespace {

std::string shell_output(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// Quoted for the shell: every ' closed, escaped and reopened.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// A tmux command the session cannot do without.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "failed: " << command;
}

}  // namespace

bool TerminalSession::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TerminalSession::TerminalSession(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, int columns, int rows) {
    // No status line: the pane is the whole window.
    write_file(dir_.file("tmux.conf"), "set -g status off\n");
    std::string command = "env";
    for (const std::string& entry : env) command += " " + quoted(entry);
    command += " " + quoted(bin_path(program));
    for (const std::string& arg : args) command += " " + quoted(arg);
    // The shell around the program ignores Ctrl-C (the program sets its
    // own handler), so it lives on to show how the program ended.
    write_file(dir_.file("run.sh"), "trap '' INT; " + command + "; echo \"program ended $?\"; sleep 60\n");
    run(tmux() + " new-session -d -s test -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " 'sh " +
        dir_.file("run.sh") + "'");
}

TerminalSession::~TerminalSession() {
    if (std::system((tmux() + " kill-server >/dev/null 2>&1").c_str()) != 0) {
        // The server had already ended with its last pane.
    }
}

std::string TerminalSession::tmux() const { return "tmux -S " + dir_.file("socket") + " -f " + dir_.file("tmux.conf"); }

void TerminalSession::keys(const std::string& names) { run(tmux() + " send-keys -t test " + names); }

void TerminalSession::bytes(const std::string& bytes) {
    std::string hex;
    char byte[4];
    for (const char c : bytes) {
        std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(c));
        hex += byte;
    }
    run(tmux() + " send-keys -t test -H" + hex);
}

void TerminalSession::resize(int columns, int rows) {
    run(tmux() + " resize-window -t test -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::string TerminalSession::screen() { return shell_output(tmux() + " capture-pane -p -t test"); }

bool TerminalSession::shows(const std::string& text, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TerminalSession::rang_bell(int timeout_s) {
    // tmux flags a bell in a window no client looks at, and keeps the flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (shell_output(tmux() + " display -p -t test '#{window_bell_flag}'") == "1\n") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int TerminalSession::wait_for_exit(int timeout_s) {
    if (!shows("program ended ", timeout_s)) return -1;
    std::smatch ended;
    const std::string text = screen();
    return std::regex_search(text, ended, std::regex("program ended ([0-9]+)")) ? std::stoi(ended[1]) : -1;
}

}  // namespace test_support
