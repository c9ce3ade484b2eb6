#include "platform/stop_request.h"

#include <unistd.h>

#include "platform/lifecycle.h"
#include "platform/platform.h"
#include "platform/terminal_mode.h"

namespace platform {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

// Ctrl-C ends a DOS program the ordinary way (exit status 0); being killed
// by the host is reported the shell's way, 128 + the signal number.
int exit_status_for(int signal_number) { return signal_number == SIGINT ? 0 : 128 + signal_number; }

void on_stop_signal(int signal_number) {
    if (stop_signal != 0) {
        // A second signal: the program did not reach a point where it could
        // stop (a loop that neither touches a port nor reads input). Leave
        // at once; the kernel releases the machine's lock, and what the
        // mapped media holds is already in its file.
        terminal_emergency_restore();
        _exit(exit_status_for(signal_number));
    }
    stop_signal = signal_number;
    wait_for_next_port_access();
}

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crash_actions_before[NSIG]{};

// A crash gives the terminal back, then hands the signal to the handler
// that was there before (the default, or a sanitizer's report).
void on_crash_signal(int signal_number) {
    terminal_emergency_restore();
    sigaction(signal_number, &crash_actions_before[signal_number], nullptr);
    raise(signal_number);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked read of the keyboard returns with EINTR, so
    // the reader notices the request at once.
    action.sa_flags = 0;
    constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int signal_number : STOP_SIGNALS) sigaction(signal_number, &action, nullptr);

    struct sigaction crash{};
    crash.sa_handler = on_crash_signal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_NODEFER;
    for (int signal_number : CRASH_SIGNALS) sigaction(signal_number, &crash, &crash_actions_before[signal_number]);
}

void check_for_stop() { honour_stop_request(); }

void stop_for_signal() { exit_program(exit_status_for(stop_signal)); }

}  // namespace platform
