// SPDX-License-Identifier: MIT
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

std::map<std::string, std::string> directory_tree(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string& described = entries[fs::relative(entry.path(), dir).string()];
        if (entry.is_symlink()) {
            described = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            described = "<dir>";
        } else {
            const std::string content = read_file(entry.path().string());
            described = std::to_string(content.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(content));
        }
    }
    return entries;
}

namespace {

// The command line and environment of build/bin/<program>: this process's
// environment without CV4900_MACHINE, then `env`.
struct Command {
    Command(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
        : path(bin_path(program)) {
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (entry.rfind("CV4900_MACHINE=", 0) != 0) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), env.begin(), env.end());
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        arg_text.push_back(path);
        arg_text.insert(arg_text.end(), args.begin(), args.end());
        for (auto& a : arg_text) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    std::string path;
    std::vector<std::string> env_text, arg_text;
    std::vector<char*> envp, argv;
};

// Where a run's standard streams go, and what it read and wrote.
struct Streams {
    explicit Streams(const RunOptions& options)
        : in(options.input_is_null ? "/dev/null" : io.file("stdin")),
          out(options.output_to.empty() ? io.file("stdout") : options.output_to),
          err(io.file("stderr")) {
        if (!options.input_is_null) write_file(in, options.input);
    }
    std::vector<std::string> environment(const RunOptions& options) const {
        std::vector<std::string> env = options.env;
        if (!options.machine.empty()) env.insert(env.begin(), "CV4900_MACHINE=" + options.machine);
        return env;
    }
    ProgramResult result(pid_t pid, bool captured) const {
        ProgramResult r;
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        if (WIFEXITED(wait_status))
            r.exit_status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            r.exit_status = 128 + WTERMSIG(wait_status);
        if (captured) r.output = read_file(out);
        r.errors = read_file(err);
        return r;
    }
    TempDir io;
    std::string in, out, err;
};

}  // namespace

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const posix_spawn_file_actions_t& actions) {
    Command command(program, args, env);
    pid_t pid = -1;
    if (posix_spawn(&pid, command.path.c_str(), &actions, nullptr, command.argv.data(), command.envp.data()) != 0)
        return -1;
    return pid;
}

ProgramResult run_program(const std::string& program, const RunOptions& options) {
    const Streams streams(options);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
    const pid_t pid = spawn_program(program, options.args, streams.environment(options), actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << bin_path(program);
        return {};
    }
    return streams.result(pid, options.output_to.empty());
}

ProgramResult run_limited(const std::string& program, const RunOptions& options, const ChildLimits& limits,
                          const std::function<void(pid_t)>& then) {
    const Streams streams(options);
    Command command(program, options.args, streams.environment(options));
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(streams.in.c_str(), O_RDONLY);
        const int out = open(streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(122);
        if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0) _exit(123);
        const rlimit file_size{limits.file_size, limits.file_size};
        const rlimit address_space{limits.address_space, limits.address_space};
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 || setrlimit(RLIMIT_AS, &address_space) != 0) _exit(124);
        if (limits.uid != 0 && (setgid(limits.uid) != 0 || setuid(limits.uid) != 0)) _exit(120);
        execve(command.path.c_str(), command.argv.data(), command.envp.data());
        _exit(121);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << bin_path(program);
        return {};
    }
    if (then) then(pid);
    return streams.result(pid, options.output_to.empty());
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
