// SPDX-License-Identifier: MIT
#include "platform/stop_request.h"

#include <unistd.h>

#include <vector>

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

// Every signal whose default action ends the process and that does not
// report a fault of the program itself. SIGKILL and SIGSTOP cannot be
// caught; the job-control signals only pause the program.
std::vector<int> stop_signals() {
    std::vector<int> signals{SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGUSR1,
                             SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
    return signals;
}

// The signals of a fault: the program's own state cannot be trusted, so
// nothing is saved.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction crash_actions_before[NSIG] {};

// A crash gives the terminal back, then hands the signal to the handler
// that was there before (the default, or a sanitizer's report). The same
// signal sent by another process (kill, sigqueue) is no fault of the
// program: it stops the program like the others, saving the machine.
void on_crash_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid != getpid()) {
        on_stop_signal(signal_number);
        return;
    }
    terminal_emergency_restore();
    sigaction(signal_number, &crash_actions_before[signal_number], nullptr);
    // A fault of an instruction comes again when the handler returns, now
    // to the handler before, with its own address (a sanitizer reports
    // it); any other crash is raised again.
    const bool instruction_fault =
        info != nullptr && info->si_code > 0 &&
        (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL);
    if (!instruction_fault) raise(signal_number);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked read of the keyboard returns with EINTR, so
    // the reader notices the request at once.
    action.sa_flags = 0;
    for (int signal_number : stop_signals()) sigaction(signal_number, &action, nullptr);

    // A write past the file-size limit fails with EFBIG, which the writer
    // reports, instead of killing the program with its files half written.
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction crash {};
    crash.sa_sigaction = on_crash_signal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_NODEFER | SA_SIGINFO;
    for (int signal_number : CRASH_SIGNALS) sigaction(signal_number, &crash, &crash_actions_before[signal_number]);
}

void check_for_stop() { honour_stop_request(); }

void stop_for_signal() { exit_program(exit_status_for(stop_signal)); }

}  // namespace platform
