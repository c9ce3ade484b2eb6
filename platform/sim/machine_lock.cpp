#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/machine_restore.h"

namespace sim {

std::string machine_dir(bool& is_default) {
    is_default = false;
    if (const char* dir = std::getenv("CV4900_MACHINE"); dir != nullptr && *dir != '\0') return dir;
    is_default = true;
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        state = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    return state + "/cv4900/default";
}

MachineLock::~MachineLock() {
    if (fd_ >= 0) {
        (void)ftruncate(fd_, 0);
        close(fd_);
    }
}

bool MachineLock::acquire(const std::string& dir, const char* program_name, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create the machine directory " + dir + ": " + ec.message();
        return false;
    }
    const std::string path = dir + "/lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char holder[256] = {};
        const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
        close(fd);
        std::string who = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : std::string("another program");
        while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
        error = "the machine " + dir + " is in use by " + who;
        return false;
    }
    const std::string me = std::string(program_name) + " (pid " + std::to_string(getpid()) + ")\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size())) {
        close(fd);
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    // A restore cut short is carried through (or thrown away) before anyone
    // uses the machine.
    return finish_interrupted_restore(dir, error);
}

}  // namespace sim
