// SPDX-License-Identifier: MIT
#include "bench/vex_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

// Starts vex as a child process with an extended environment, waits for it, and turns the elapsed
// time and the kernel's resource record into a VexRun.
extern char** environ;

VexRun run_vex_program(const std::string& dir, const std::string& command_file,
                       const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text = {"CV4900_MACHINE=" + dir};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    // These pointers refer into env_text's strings, so env_text must not grow or change from here
    // until the spawn.
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = std::string(CV4900_BIN_DIR) + "/vex";
    std::string argument = command_file;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
    int status = 0;
    rusage usage{};
    // wait4 fills usage for this one child, so an earlier, larger run cannot raise the peak, as it
    // could with getrusage's total over children.
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50.0 MiB.
    return {std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}
