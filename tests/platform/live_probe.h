// platform-probe started with pipes on its standard input and output, so a
// test can feed it while it runs, watch what it prints, and signal it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace platform_tests {

class LiveProbe {
public:
    explicit LiveProbe(const std::vector<std::string>& args) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        pid_ = test_support::spawn_program("platform-probe", args, {}, actions);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }

    ~LiveProbe() {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    LiveProbe(const LiveProbe&) = delete;
    LiveProbe& operator=(const LiveProbe&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& text) {
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
    }

    // Reads the output until it holds `text` (true) or five seconds pass.
    bool wait_for_output(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd watched{output_, POLLIN, 0};
            if (poll(&watched, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(output_, chunk, sizeof chunk);
            if (got <= 0) return output.find(text) != std::string::npos;
            output.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    void signal(int signal_number) { kill(pid_, signal_number); }

    // Waits for the end and reads the rest of the output; the exit status,
    // or 128 + the signal that killed it.
    int wait_for_exit() {
        int wait_status = 0;
        waitpid(pid_, &wait_status, 0);
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(output_, chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(got));
        status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        return status_;
    }

    std::string output;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
};

}  // namespace platform_tests
