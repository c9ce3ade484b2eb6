// SPDX-License-Identifier: MIT
// Opening the real ports refuses a process without the right to them, with
// a message that says what is missing. (A process that has the right is not
// tested here: the machine running the tests may have a real disk behind
// 0x1F0. The QEMU guest test covers that side.)
#include "platform/native/native.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uid_t NOBODY = 65534;

[[noreturn]] void fatal_exit(int status) { _exit(status); }

// Runs open_ports in a child that has given up root (and with it every
// capability), and returns what it said.
std::string refusal_as_nobody() {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string error;
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            error = "could not drop root";
        } else if (native::open_ports("test", fatal_exit, error) != nullptr) {
            error = "opened";
        }
        if (write(fds[1], error.data(), error.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return said;
}

TEST(OpenPorts, RefusesWithoutTheRight) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start, so that the child can drop it";
    std::string said = refusal_as_nobody();
    if (said.find("Function not implemented") != std::string::npos) {
        // A sandboxed kernel without ioperm at all (as some CI hosts are).
        EXPECT_NE(said.find("this kernel does not let programs reach I/O ports (ioperm 0x1F0-0x1FF"), std::string::npos)
            << said;
        return;
    }
    EXPECT_NE(said.find("no right to the I/O ports (ioperm 0x1F0-0x1FF"), std::string::npos) << said;
    EXPECT_NE(said.find("Operation not permitted"), std::string::npos) << said;
    EXPECT_NE(said.find("run as root or give the program CAP_SYS_RAWIO"), std::string::npos) << said;
}

}  // namespace
