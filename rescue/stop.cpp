// SPDX-License-Identifier: MIT
// Stopping between commands: a signal is noted, and the rescue ends once
// the command under way is done and the mapfile saved.
#include <unistd.h>

#include <csignal>

#include "rescue/rescue.h"

namespace rescue {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) {
    // The mapfile on the disk always matches the image, so a second signal
    // may end the program where it stands.
    if (stop_signal != 0) _exit(128 + signal_number);
    stop_signal = signal_number;
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal_number, &action, nullptr);
}

int stop_requested() { return stop_signal; }

}  // namespace rescue
