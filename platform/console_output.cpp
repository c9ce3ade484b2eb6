// SPDX-License-Identifier: MIT
#include "platform/console_output.h"

#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace platform::console_output {

namespace {

// Once output is live, a detached thread flushes stdout after each interval, but blocks at its
// next check while an InputWait holds the flag.
char buffer[1 << 16];
bool live = false;
std::atomic<bool> waiting_for_input{false};

void flush_every_interval() {
    for (;;) {
        std::this_thread::sleep_for(FLUSH_INTERVAL);
        waiting_for_input.wait(true);
        std::fflush(stdout);
    }
}

}  // namespace

void show_live() {
    if (live) return;
    __fsetlocking(stdout, FSETLOCKING_INTERNAL);
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    sigset_t all{};
    sigset_t before{};
    // A new thread inherits the signal mask, so blocking all signals first keeps handlers off the
    // flushing thread.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread(flush_every_interval).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    live = true;
}

bool shown_live() { return live; }

void write_from_one_thread() {
    // Stdio's own locking must stay on once the flushing thread shares stdout.
    if (!live) __fsetlocking(stdout, FSETLOCKING_BYCALLER);
}

InputWait::InputWait() {
    std::fflush(stdout);
    waiting_for_input.store(true);
}

InputWait::~InputWait() {
    // Clear before notifying: a woken waiter that still reads true goes back to sleep.
    waiting_for_input.store(false);
    waiting_for_input.notify_one();
}

}  // namespace platform::console_output
