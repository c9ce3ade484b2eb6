// SPDX-License-Identifier: MIT
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Starts programs for tests and collects their results. Command builds the argument and
// environment arrays, and Streams gives a run its own temporary directory for the standard
// streams. run_program() goes through spawn_program(), while run_limited() forks itself to set
// limits and ids before the program starts; both end in Streams::result(), which waits for the
// child and then reads the files. The helpers for cv4900-sim are built on run_program(), and
// directory_tree() turns a directory into a map that can be compared before and after a run.
extern char** environ;

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv4900-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file it cannot remove, which matters in
    // a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string bin_path(const std::string& program) { return std::string(CV4900_BIN_DIR) + "/" + program; }

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Read into a string of the file's size at once: a machine's journal runs
// to tens of megabytes, which a stream copy would grow and copy over and
// over. A file that cannot be read reads as what could be read of it.
std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string content;
    // For anything but a regular file the size says nothing about the content, so the string
    // starts empty and grows in the loop.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // Also reached when a file of the expected size has been read in full: the extra room lets
        // the next read return 0 at the true end, or bring in what was added meanwhile.
        if (done == content.size()) content.resize(done + 65536);  // grown under us, or not a plain file
        const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    // Cuts off the room that was never filled.
    content.resize(done);
    return content;
}

namespace {

// Spreads each input bit over the whole result with shifts and multiplications that wrap modulo
// 2^64.
std::uint64_t mixed(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The size and a hash of the content of the file open at `fd`, read block
// by block where it stores data: a block of zeros, read or a hole (a
// machine's journal is mostly hole), adds nothing, so files of the same
// content hash alike however their holes lie, and a large sparse file
// costs what it stores.
std::string content_digest(int fd) {
    constexpr off_t BLOCK = 4096;
    struct stat st {};
    if (fstat(fd, &st) != 0) return "unreadable";
    static const char zeros[BLOCK] = {};
    std::vector<char> buffer(256 * BLOCK);
    std::uint64_t sum = 0;
    off_t at = 0;
    while (at < st.st_size) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // holes to the end
        off_t hole = data < 0 ? st.st_size : lseek(fd, data, SEEK_HOLE);
        // When the file system cannot tell holes from data, the rest of the file is read as data.
        if (data < 0 || hole < 0) data = at, hole = st.st_size;  // no holes to be told
        // Widened to whole blocks, so that blocks start at the same offsets however the holes lie:
        // data from 5000 to 9000 becomes 4096 to 12288, or to the file's end if that comes first.
        // The max keeps a block from being counted twice.
        data = std::max(at, data / BLOCK * BLOCK);
        hole = std::min(st.st_size, (hole + BLOCK - 1) / BLOCK * BLOCK);
        for (off_t offset = data; offset < hole;) {
            const ssize_t n = pread(fd, buffer.data(), std::min<off_t>(buffer.size(), hole - offset), offset);
            if (n <= 0) return "unreadable";
            for (ssize_t piece = 0; piece < n; piece += BLOCK) {
                const std::size_t length = std::min<std::size_t>(BLOCK, n - piece);
                if (std::memcmp(buffer.data() + piece, zeros, length) == 0) continue;
                const std::string_view block(buffer.data() + piece, length);
                // The sum does not depend on the order of adding, so the offset is mixed into each
                // block's hash; otherwise two swapped blocks would go unnoticed.
                sum += mixed(std::hash<std::string_view>{}(block) ^ mixed(offset + piece));
            }
            offset += n;
        }
        // Moves on by at least one block, so the loop ends whatever lseek reported.
        at = std::max(hole, at + BLOCK);
    }
    // The size is needed beside the sum: 4096 and 8192 zero bytes both sum to 0.
    return std::to_string(st.st_size) + " bytes, " + std::to_string(sum);
}

}  // namespace

std::map<std::string, std::string> directory_tree(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string& described = entries[fs::relative(entry.path(), dir).string()];
        // Asked first, because is_directory() follows a link and would describe its target.
        if (entry.is_symlink()) {
            described = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            described = "<dir>";
        } else {
            // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; O_NOFOLLOW
            // refuses a link put there since the check above.
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            described = fd < 0 ? "unreadable" : content_digest(fd);
            if (fd >= 0) close(fd);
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
            // With the '=' in the prefix, a variable whose name merely begins the same way is
            // kept.
            if (entry.rfind("CV4900_MACHINE=", 0) != 0) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), env.begin(), env.end());
        // Pointers are taken only once env_text is complete, since a later push_back could move
        // the strings; arg_text below follows the same rule. They point into this object, so a
        // copied Command would still refer to the original's strings.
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
        // The streams are files, so the child cannot block on a full pipe while nobody reads, and
        // after the wait they hold all it wrote.
        waitpid(pid, &wait_status, 0);
        if (WIFEXITED(wait_status))
            r.exit_status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            r.exit_status = 128 + WTERMSIG(wait_status);
        if (captured) r.output = read_file(out);
        r.errors = read_file(err);
        return r;
    }
    // Must stay ahead of the paths: members are initialized in the order declared, and the paths
    // are made with io.file(). The directory goes with this object, so results have to be read
    // before then.
    TempDir io;
    std::string in, out, err;
};

}  // namespace

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const posix_spawn_file_actions_t& actions) {
    // Needed only until posix_spawn returns, as the child then has its own copy. The caller has to
    // wait for the pid and still owns the file actions.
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
    // File actions run in the order added, so a relative output_to is resolved before the
    // directory changes.
    if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
    const pid_t pid = spawn_program(program, options.args, streams.environment(options), actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << bin_path(program);
        return {};
    }
    return streams.result(pid, options.output_to.empty());
}

bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ProgramResult run_tool(const std::string& machine, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = {"--machine", machine};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    return run_program("cv4900-sim", options);
}

ProgramResult run_limited(const std::string& program, const RunOptions& options, const ChildLimits& limits,
                          const std::function<void(pid_t)>& then) {
    const Streams streams(options);
    // Built before the fork, which leaves the child little more than system calls to make before
    // execve.
    Command command(program, options.args, streams.environment(options));
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(streams.in.c_str(), O_RDONLY);
        const int out = open(streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit statuses 120 to 124 show which step failed before the program ran: 122 the streams,
        // 123 the directory, 124 the limits, 120 the ids, 121 execve. _exit skips the exit
        // handlers and buffered output inherited from the test process.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(122);
        if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0) _exit(123);
        const rlimit file_size{limits.file_size, limits.file_size};
        const rlimit address_space{limits.address_space, limits.address_space};
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 || setrlimit(RLIMIT_AS, &address_space) != 0) _exit(124);
        // The group goes first, since after setuid the child may lack the right to change it. The
        // streams are already open by now, because mkdtemp's directory admits only its owner.
        if (limits.uid != 0 && (setgid(limits.uid) != 0 || setuid(limits.uid) != 0)) _exit(120);
        execve(command.path.c_str(), command.argv.data(), command.envp.data());
        _exit(121);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << bin_path(program);
        return {};
    }
    // The child is not reaped until result(), so its pid stays valid here even if it has already
    // ended.
    if (then) then(pid);
    return streams.result(pid, options.output_to.empty());
}

void make_machine(const std::string& dir, const std::vector<std::string>& init_options) {
    RunOptions options;
    options.args = {"--machine", dir, "init", "--force"};
    options.args.insert(options.args.end(), init_options.begin(), init_options.end());
    options.input_is_null = true;
    ProgramResult r = run_program("cv4900-sim", options);
    // ASSERT_EQ returns from this function only; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_EQ(r.exit_status, 0) << "cv4900-sim init failed: " << r.errors << r.output;
}

std::string sim_tool(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = {"--machine", dir};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input_is_null = true;
    ProgramResult r = run_program("cv4900-sim", options);
    // EXPECT_EQ records the failure and goes on, so the caller still gets the output.
    EXPECT_EQ(r.exit_status, 0) << "cv4900-sim failed: " << r.errors;
    return r.output;
}

}  // namespace test_support
