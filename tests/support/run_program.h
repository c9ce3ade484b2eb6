// SPDX-License-Identifier: MIT
// Runs a built program as a user would: on a machine directory of its own,
// with a given standard input, its standard output captured.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// A directory under the system's temporary directory, removed with its
// content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProgramResult {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string output;    // standard output
    std::string errors;    // standard error
};

struct RunOptions {
    std::vector<std::string> args;
    std::string input;             // standard input (then end of input)
    std::string machine;           // CV4900_MACHINE; empty leaves it unset
    std::string work_dir;          // current directory; empty: inherit
    std::vector<std::string> env;  // extra NAME=VALUE entries
    bool input_is_null = false;    // standard input from /dev/null
    std::string output_to;         // standard output to this file (/dev/full) instead of captured
};

// What a program is run under besides its options: another user's ids
// (needs root), a file-size limit (ulimit -f), a bound on its memory
// (ulimit -v; not with the address sanitizer, which maps far more).
struct ChildLimits {
    uid_t uid = 0;                         // 0: this process's
    rlim_t file_size = RLIM_INFINITY;      // bytes
    rlim_t address_space = RLIM_INFINITY;  // bytes
};

// Path of a program in build/bin.
std::string bin_path(const std::string& program);

// Starts build/bin/<program> with `args` and the given file actions; its
// environment is this process's without CV4900_MACHINE, then `env`
// (NAME=VALUE entries, e.g. the machine to use). The child's pid, or -1 when
// it could not be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const posix_spawn_file_actions_t& actions);

// Runs build/bin/<program> and waits for it to end.
ProgramResult run_program(const std::string& program, const RunOptions& options);
// Asks `ready` every 20 ms until it says yes (true) or 60 s have passed
// (false).
bool wait_until(const std::function<bool()>& ready);
// Runs `cv4900-sim --machine MACHINE ARGS...`, standard input /dev/null.
ProgramResult run_tool(const std::string& machine, const std::vector<std::string>& args);
// The same under `limits`; `then`, if given, runs in this process while
// the program runs (and may kill it).
ProgramResult run_limited(const std::string& program, const RunOptions& options, const ChildLimits& limits,
                          const std::function<void(pid_t)>& then = nullptr);

// Makes a machine in `dir` with `cv4900-sim init --force` and the given
// options (for instance {"--cylinders", "4", "--no-defects"}); fails the
// test when it does not succeed.
void make_machine(const std::string& dir, const std::vector<std::string>& init_options);

// Runs `cv4900-sim --machine DIR <args>` and returns its standard output.
std::string sim_tool(const std::string& dir, const std::vector<std::string>& args);

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// Every entry under `dir`, never followed through a link, by its path
// below `dir`: a link by its target, a directory as "<dir>", a file by its
// size and a hash of its content (short enough to show in a failure).
std::map<std::string, std::string> directory_tree(const std::string& dir);

}  // namespace test_support
