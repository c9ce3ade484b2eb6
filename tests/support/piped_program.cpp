// SPDX-License-Identifier: MIT
#include "tests/support/piped_program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace test_support {

// Runs a child program over two pipes and gathers what it prints in one growing string. The
// constructor leaves this process the write end of the child's input and the read end of its
// output; the waiting methods poll that output, append to the string and search it from the start.
// The exit status is kept once the child has been reaped, which tells the destructor whether it
// still has to end the child.
PipedProgram::PipedProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& work_dir) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    if (pipe(from_child) != 0) {
        ADD_FAILURE() << "pipe";
        close(to_child[0]);
        close(to_child[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must not hold the write end of its own input, or it would never see that input
    // end.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    pid_ = spawn_program(program, args, env, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) ADD_FAILURE() << "cannot start " << bin_path(program);
    close(to_child[0]);
    // While this process held a write end too, reading the output would not come to an end when
    // the child exits.
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
}

PipedProgram::~PipedProgram() {
    close_input();
    // A status of 0 or more means wait_for_exit() has already reaped the child, so its pid must
    // not be waited for again.
    if (pid_ > 0 && status_ < 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            // Drained, so a program writing its last lines is not held up.
            if (!read_some(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (output_ >= 0) close(output_);
}

void PipedProgram::send(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
}

// Text read by earlier calls counts too, so waiting for the second showing of a prompt takes
// `times` 2, not 1.
bool PipedProgram::wait_for(const std::string& text, int times, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (count(text) < times) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!read_some(static_cast<int>(left.count()))) return count(text) >= times;
    }
    return true;
}

bool PipedProgram::read_for(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (output_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output_, POLLIN, 0};
        // A negative timeout would make poll wait without end. With 0, data already there is still
        // taken after the deadline, which is how read_for(0) empties the pipe.
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (polled < 0) return false;
        if (polled == 0) return true;
        char chunk[4096];
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got <= 0) return false;
        output.append(chunk, static_cast<std::size_t>(got));
    }
}

void PipedProgram::signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
}

void PipedProgram::close_input() {
    if (input_ >= 0) close(input_);
    // Makes a second call harmless, such as the destructor's after an explicit one.
    input_ = -1;
}

int PipedProgram::wait_for_exit() {
    // A second call returns the kept status; a program that never started gives -1.
    if (status_ >= 0 || pid_ <= 0) return status_;
    char chunk[4096];
    // Read to the end before waiting: a child blocked on a full pipe would never exit. Input stays
    // open here, so a program that reads until its input ends needs close_input() first.
    for (ssize_t got; (got = read(output_, chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    // A child ended by SIGTERM (15) gives 143.
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return status_;
}

int PipedProgram::count(const std::string& text) const {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
    return n;
}

// Appends what arrives within `timeout_ms`; false once the output has
// ended or nothing came.
bool PipedProgram::read_some(int timeout_ms) {
    if (output_ < 0) return false;
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return false;
    output.append(chunk, static_cast<std::size_t>(got));
    return true;
}

}  // namespace test_support
