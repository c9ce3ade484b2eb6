// SPDX-License-Identifier: MIT
// Start-up and exit: the backend behind the ports, the display, and one
// exit path that every way out takes.
#include "platform/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/native/native.h"
#include "platform/sim/printable_text.h"
#include "platform/sim/sim.h"
#include "platform/stop_request.h"
#include "platform/terminal_mode.h"

namespace platform {

namespace {

// Stands between the program and the backend while something waits for the
// next port access: a stop asked for by a signal, which is honoured there
// safely, or a page that changed during controller work, which the terminal
// catches up with. The rest of the time the ports go straight to the
// backend, so a status read costs one call.
class GuardedBackend final : public PortBackend {
public:
    explicit GuardedBackend(std::unique_ptr<PortBackend> backend) : backend_(std::move(backend)) {}

    std::uint8_t in(io_port_t port) override {
        between_accesses();
        return backend_->in(port);
    }
    void out(io_port_t port, std::uint8_t value) override {
        between_accesses();
        backend_->out(port, value);
    }
    void in_words(io_port_t port, std::uint16_t* dst, std::size_t count) override {
        between_accesses();
        backend_->in_words(port, dst, count);
    }
    void in_word_bytes(io_port_t port, std::uint8_t* dst, std::size_t count) override {
        between_accesses();
        backend_->in_word_bytes(port, dst, count);
    }
    void out_words(io_port_t port, const std::uint16_t* src, std::size_t count) override {
        between_accesses();
        backend_->out_words(port, src, count);
    }
    // port_poll_until comes back here between the bounded parts of a poll.
    PollResult poll_until(io_port_t port, const StatusCondition& stop, std::uint64_t max_reads) override {
        between_accesses();
        return backend_->poll_until(port, stop, max_reads);
    }

    bool holds_file(int fd) const override { return backend_->holds_file(fd); }

    PortBackend* direct() { return backend_.get(); }

private:
    void between_accesses() {
        honour_stop_request();
        if (screen_dirty) render_if_due();
        if (!screen_dirty) port_backend.store(backend_.get(), std::memory_order_relaxed);
    }

    std::unique_ptr<PortBackend> backend_;
};

std::unique_ptr<GuardedBackend> hardware;
// The same object, readable from a signal handler.
std::atomic<GuardedBackend*> guarded_backend{nullptr};
bool exit_done = false;

// For a paced wait in the simulated machine, which ends when a signal asks
// the program to stop; the next port access then honours the request.
bool stop_is_asked() { return stop_signal != 0; }

std::unique_ptr<PortBackend> open_backend(const char* program_name, std::string& error) {
    const char* choice = std::getenv("CV4900_HARDWARE");
    if (choice == nullptr || *choice == '\0' || std::strcmp(choice, "sim") == 0)
        return sim::open_machine(program_name, error, stop_is_asked);
    if (std::strcmp(choice, "native") == 0) return native::open_ports(program_name, exit_program, error);
    error = std::string("CV4900_HARDWARE must be \"sim\" or \"native\", not \"") + choice + "\"";
    return nullptr;
}

// Shows the last page, gives the terminal back and saves the machine
// (destroying the backend saves its state and releases its lock). Runs once,
// from exit_program or, for a program that returns from main or calls
// exit itself, from atexit.
void finish_run() {
    if (exit_done) return;
    exit_done = true;
    close_display();
    if (hardware) {
        port_backend.store(nullptr, std::memory_order_relaxed);
        guarded_backend.store(nullptr, std::memory_order_relaxed);
        hardware.reset();
    }
}

void set_up_exit_path(Display display) {
    install_stop_handlers();
    std::atexit(finish_run);
    open_display(display);
}

}  // namespace

void start(const char* program_name, Display display) {
    std::string error;
    std::unique_ptr<PortBackend> backend = open_backend(program_name, error);
    if (!backend) {
        std::fprintf(stderr, "%s: %s\n", program_name, sim::printable_text(error).c_str());
        std::exit(1);
    }
    hardware = std::make_unique<GuardedBackend>(std::move(backend));
    guarded_backend.store(hardware.get(), std::memory_order_relaxed);
    port_backend.store(hardware->direct(), std::memory_order_relaxed);
    set_up_exit_path(display);
}

void start_without_hardware(Display display) { set_up_exit_path(display); }

void wait_for_next_port_access() {
    GuardedBackend* guarded = guarded_backend.load(std::memory_order_relaxed);
    if (guarded != nullptr) port_backend.store(guarded, std::memory_order_relaxed);
}

void exit_program(int status) {
    finish_run();
    // exit flushes and closes every C stream, log files included.
    std::exit(status);
}

}  // namespace platform
