// SPDX-License-Identifier: MIT
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv4900-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string bin_path(const std::string& program) { return std::string(CV4900_BIN_DIR) + "/" + program; }

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const posix_spawn_file_actions_t& actions) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("CV4900_MACHINE=", 0) == 0) continue;
        env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string path = bin_path(program);
    std::vector<std::string> arg_text{path};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

ProgramResult run_program(const std::string& program, const RunOptions& options) {
    TempDir io;
    const std::string in_path = options.input_is_null ? "/dev/null" : io.file("stdin");
    if (!options.input_is_null) write_file(in_path, options.input);
    const std::string out_path = io.file("stdout");
    const std::string err_path = io.file("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());

    std::vector<std::string> env = options.env;
    if (!options.machine.empty()) env.insert(env.begin(), "CV4900_MACHINE=" + options.machine);
    ProgramResult result;
    const pid_t pid = spawn_program(program, options.args, env, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << bin_path(program);
        return result;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status))
        result.exit_status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.exit_status = 128 + WTERMSIG(wait_status);
    result.output = read_file(out_path);
    result.errors = read_file(err_path);
    return result;
}

void make_machine(const std::string& dir, const std::vector<std::string>& init_options) {
    RunOptions options;
    options.args = {"--machine", dir, "init", "--force"};
    options.args.insert(options.args.end(), init_options.begin(), init_options.end());
    options.input_is_null = true;
    ProgramResult r = run_program("cv4900-sim", options);
    ASSERT_EQ(r.exit_status, 0) << "cv4900-sim init failed: " << r.errors << r.output;
}

std::string sim_tool(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = {"--machine", dir};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    ProgramResult r = run_program("cv4900-sim", options);
    EXPECT_EQ(r.exit_status, 0) << "cv4900-sim failed: " << r.errors;
    return r.output;
}

}  // namespace test_support
