// SPDX-License-Identifier: MIT
// A built program on a real terminal: a tmux session of its own (a private
// socket), keys sent as a person types them, the screen read back from the
// pane, the terminal resized as a person drags its window.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace test_support {

class TerminalSession {
public:
    // True when tmux is installed; a test skips without it.
    static bool available();

    // Starts build/bin/<program> with `args` and the extra `env` entries
    // (NAME=VALUE) in a pane of `columns` x `rows`. The pane stays after the
    // program ends and shows "program ended N" with its exit status.
    TerminalSession(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, int columns = 80, int rows = 25);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // tmux key names ("Enter", "Down", "C-c", "x").
    void keys(const std::string& names);
    // The bytes as they are, written to the terminal at once (as a terminal
    // sends the bytes of one key, an Alt chord among them).
    void bytes(const std::string& bytes);
    void resize(int columns, int rows);

    std::string screen();
    // Waits up to `timeout_s` seconds for `text` to appear on the screen.
    bool shows(const std::string& text, int timeout_s = 10);
    // Waits up to `timeout_s` seconds for a bell since the session began.
    bool rang_bell(int timeout_s = 10);
    // Waits for the program to end; its exit status, or -1 when it did not
    // end within `timeout_s` seconds.
    int wait_for_exit(int timeout_s = 10);

private:
    std::string tmux() const;

    TempDir dir_;
};

}  // namespace test_support
