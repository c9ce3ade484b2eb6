// SPDX-License-Identifier: MIT
// The real ports of a Linux x86 PC, opened with ioperm: IN, OUT, REP INSW
// and REP OUTSW straight to the board, as the programs did under DOS.
//
// Opening refuses, before any port is touched, when the process may not
// have the ports, when the machine is not x86, or when a kernel driver
// holds the board's ports: these programs write to the drive, and a driver
// there may have a filesystem mounted on it.
#include "platform/native/native.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/native/ioports.h"
#include "platform/native/status_watch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define CV4900_NATIVE_X86 1
#endif

namespace native {
namespace {

#ifdef CV4900_NATIVE_X86

struct PortRange {
    platform::io_port_t first;
    platform::io_port_t last;
    const char* what;
};

// Task file 0x1F0-0x1F7 and the board's own registers 0x1F8-0x1FF, the
// fixed-disk control register, and the CMOS index and data ports.
constexpr PortRange OPENED_PORTS[] = {
    {0x1F0, 0x1FF, "task file and board registers"},
    {0x3F6, 0x3F6, "fixed-disk control register"},
    {0x070, 0x071, "CMOS"},
};

// The ranges no kernel driver may hold. The CMOS ports are left out: the
// kernel's real-time clock driver always claims them, and touches them
// only when asked (hwclock, /dev/rtc, the periodic clock sync of NTP), so
// the operator keeps those quiet while cmosedit runs.
constexpr PortRange EXCLUSIVE_PORTS[] = {
    {0x1F0, 0x1F7, "task-file ports"},
    {0x1F8, 0x1FF, "board registers"},
    {0x3F6, 0x3F6, "fixed-disk control register"},
};

constexpr platform::io_port_t STATUS_PORT = 0x1F7;
constexpr platform::io_port_t ALTERNATE_STATUS_PORT = 0x3F6;

// A board takes well under a second for any command and a few seconds at
// most to come out of reset; a status that stays busy this long will not
// change.
constexpr std::int64_t STUCK_STATUS_BOUND_MS = 5000;

std::string port_text(unsigned first, unsigned last) {
    char text[32];
    if (first == last) {
        std::snprintf(text, sizeof text, "0x%X", first);
    } else {
        std::snprintf(text, sizeof text, "0x%X-0x%X", first, last);
    }
    return text;
}

// Why the backend ended the program, printed after the display is given back
// (the screen programs own the terminal until then). Plain storage, so it
// outlives the backend and every static object.
char exit_message[320];

void print_exit_message() {
    if (exit_message[0] != '\0') std::fprintf(stderr, "%s\n", exit_message);
}

std::int64_t host_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool opened(platform::io_port_t port) {
    for (const auto& range : OPENED_PORTS) {
        if (port >= range.first && port <= range.last) return true;
    }
    return false;
}

void close_ports() {
    for (const auto& range : OPENED_PORTS) ioperm(range.first, range.last - range.first + 1, 0);
}

class NativePorts final : public platform::PortBackend {
public:
    NativePorts(const char* program_name, FatalExit fatal)
        : program_name_(program_name), fatal_(fatal), watch_(STUCK_STATUS_BOUND_MS, host_ms) {}

    ~NativePorts() override { close_ports(); }

    std::uint8_t in(platform::io_port_t port) override {
        check_opened(port);
        std::uint8_t value;
        asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
        if (port == STATUS_PORT || port == ALTERNATE_STATUS_PORT) {
            if (watch_.stuck_after(value)) report_stuck(port, value);
        } else {
            watch_.other_access();
        }
        return value;
    }

    // Read by read on the real port, each read watched as by `in`.
    platform::PollResult poll_until(platform::io_port_t port, const platform::StatusCondition& stop,
                                    std::uint64_t max_reads) override {
        return platform::poll_by_reads([this, port] { return NativePorts::in(port); }, stop, max_reads);
    }

    void out(platform::io_port_t port, std::uint8_t value) override {
        check_opened(port);
        watch_.other_access();
        asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
    }

    void in_words(platform::io_port_t port, std::uint16_t* dst, std::size_t count) override {
        check_opened(port);
        watch_.other_access();
        asm volatile("rep insw" : "+D"(dst), "+c"(count) : "d"(port) : "memory");
    }

    void out_words(platform::io_port_t port, const std::uint16_t* src, std::size_t count) override {
        check_opened(port);
        watch_.other_access();
        asm volatile("rep outsw" : "+S"(src), "+c"(count) : "d"(port) : "memory");
    }

private:
    // A port outside the opened ranges would end the process with SIGSEGV;
    // say which one instead.
    void check_opened(platform::io_port_t port) {
        if (opened(port)) return;
        std::snprintf(exit_message, sizeof exit_message,
                      "%s: port 0x%X is not one of the board's or the CMOS ports; stopped before touching it",
                      program_name_, port);
        stop();
    }

    [[noreturn]] void report_stuck(platform::io_port_t port, std::uint8_t status) {
        const double seconds = static_cast<double>(watch_.waited_ms()) / 1000.0;
        if (status == 0xFF) {
            std::snprintf(exit_message, sizeof exit_message,
                          "%s: the status port 0x%X has read 0xFF for %.1f s while waiting for the board to "
                          "clear busy: no board answers at 0x1F0",
                          program_name_, port, seconds);
        } else {
            std::snprintf(exit_message, sizeof exit_message,
                          "%s: the status port 0x%X has read 0x%02X (busy) for %.1f s while waiting for the "
                          "board to clear busy: the board does not finish its command",
                          program_name_, port, status, seconds);
        }
        stop();
    }

    [[noreturn]] void stop() {
        fatal_(1);
        // fatal_ does not return; were it to, no port is touched after this.
        std::abort();
    }

    const char* program_name_;
    FatalExit fatal_;
    StuckStatusWatch watch_;
};

bool read_proc_ioports(std::string& text, std::string& error) {
    std::ifstream file("/proc/ioports");
    if (!file) {
        error = std::string("cannot read /proc/ioports (") + std::strerror(errno) +
                ") to make sure no kernel driver holds the board's ports";
        return false;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    text = contents.str();
    return true;
}

bool check_no_driver(const std::string& ioports, std::string& error) {
    for (const auto& range : EXCLUSIVE_PORTS) {
        OwnershipCheck check = check_port_owners(ioports, range.first, range.last);
        if (check.ownership == PortOwnership::Unreadable) {
            constexpr std::size_t SHOWN_LENGTH = 60;
            const std::string shown = check.driver.substr(0, SHOWN_LENGTH);
            error = (ioports.empty()        ? std::string("/proc/ioports is empty")
                     : check.driver.empty() ? std::string("/proc/ioports lists no port ranges")
                                            : "/proc/ioports has a line that is not a port range (\"" + shown +
                                                  (check.driver.size() > SHOWN_LENGTH ? "...\")" : "\")")) +
                    ", so it cannot show that no kernel driver holds the board's ports; refusing to touch them";
            return false;
        }
        if (check.ownership == PortOwnership::AddressesHidden) {
            error =
                "/proc/ioports shows this process no port addresses (that needs CAP_SYS_ADMIN), so it "
                "cannot make sure no kernel driver holds the " +
                std::string(range.what) + " " + port_text(range.first, range.last) + "; run as root";
            return false;
        }
        if (check.ownership == PortOwnership::HeldByDriver) {
            error = "the kernel driver \"" + check.driver + "\" holds the ports " + port_text(check.first, check.last) +
                    " (/proc/ioports), the board's " + range.what + " " + port_text(range.first, range.last) +
                    "; these programs write to the drive and must not share it with a driver that may have "
                    "a filesystem mounted on it: unload the driver, or boot without it, first";
            return false;
        }
    }
    return true;
}

bool grant_ports(std::string& error) {
    for (const auto& range : OPENED_PORTS) {
        if (ioperm(range.first, range.last - range.first + 1, 1) == 0) continue;
        const int code = errno;
        close_ports();
        const std::string call =
            "(ioperm " + port_text(range.first, range.last) + ", the " + range.what + ": " + std::strerror(code) + ")";
        if (code == ENOSYS) {
            error = "this kernel does not let programs reach I/O ports " + call +
                    "; run on an x86 Linux kernel, not in a sandbox that leaves ioperm out";
        } else {
            error = "no right to the I/O ports " + call;
            if (code == EPERM) {
                error +=
                    "; run as root or give the program CAP_SYS_RAWIO (a kernel in lockdown mode refuses "
                    "even then)";
            }
        }
        return false;
    }
    return true;
}

#endif

}  // namespace

std::unique_ptr<platform::PortBackend> open_ports(const char* program_name, FatalExit fatal, std::string& error) {
#ifdef CV4900_NATIVE_X86
    if (!grant_ports(error)) return nullptr;
    std::string ioports;
    if (!read_proc_ioports(ioports, error) || !check_no_driver(ioports, error)) {
        close_ports();
        return nullptr;
    }
    static const bool message_registered = std::atexit(print_exit_message) == 0;
    (void)message_registered;
    return std::make_unique<NativePorts>(program_name, fatal);
#else
    (void)program_name;
    (void)fatal;
    error = "real port I/O (CV4900_HARDWARE=native) needs an x86 PC; this machine is not one";
    return nullptr;
#endif
}

}  // namespace native
