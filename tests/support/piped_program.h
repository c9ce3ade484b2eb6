// SPDX-License-Identifier: MIT
// A built program started with pipes on its standard input and output, so
// a test can answer it only once it has asked, watch what it prints, and
// signal it, as an operator at the keyboard does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class PipedProgram {
public:
    // Starts build/bin/<program> with `args`, the extra `env` entries
    // (NAME=VALUE) and, unless empty, `work_dir` as its current directory.
    PipedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, const std::string& work_dir = "");
    // Ends standard input; a program that has not ended a few seconds
    // later is killed.
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& text);

    // Reads until the output holds `text` `times` times in all; false when
    // it does not within `timeout_s` seconds or the output ends first.
    bool wait_for(const std::string& text, int times = 1, int timeout_s = 10);

    // Reads whatever arrives within `timeout_ms` (0: what is there now);
    // false once the output has ended.
    bool read_for(int timeout_ms);

    void signal(int signal_number);

    // Ends standard input.
    void close_input();

    // Reads the rest of the output and waits for the end: the exit status,
    // or 128 + the signal that ended the program.
    int wait_for_exit();

    std::string output;  // everything read so far

private:
    int count(const std::string& text) const;
    bool read_some(int timeout_ms);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
};

}  // namespace test_support
