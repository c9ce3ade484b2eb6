// SPDX-License-Identifier: MIT
// Any keys typed at velta or one of the ESDI utilities (esdicfg, esdixcmd,
// esditest), on a small simulated machine made once per process. The first
// byte chooses the program; the rest is the key stream as DOS function 08h
// gives it (a 0 byte, then the scan code, for an extended key). The
// program runs from its own main until the keys run out or it ends (its
// Quit, or Ctrl-C), then the next input starts it afresh.
//
// The harness stands in for the platform's start, exit and keyboard
// (linked in place of those parts of the platform library): start puts the
// machine behind the ports, exit and the end of the keys unwind back here
// instead of ending the process. The screen and every other service are
// the platform's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "esdi/esdicfg/esdicfg.h"
#include "esdi/esdixcmd/esdixcmd.h"
#include "fuzz/budgeted_ports.h"
#include "fuzz/small_machine.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "velta/velta.h"

int velta_main(int argc, char** argv);
int esdicfg_main(int argc, char** argv);
int esdixcmd_main(int argc, char** argv);
int esditest_main(int argc, char** argv);

namespace {

// Thrown where the program would end or wait for a key that will not come.
struct ProgramEnded {};

constexpr int CTRL_C = 0x03;

std::unique_ptr<sim::Machine> machine;
std::unique_ptr<fuzz_support::BudgetedPorts> ports;
bool display_open = false;
const std::uint8_t* next_key = nullptr;
const std::uint8_t* keys_end = nullptr;

void set_up_once() {
    machine = fuzz_support::open_small_machine("cv4900-fuzz-keys", "fuzz_program_keys", fuzz_support::small_drive(3, 2))
                  .machine;
    ports = std::make_unique<fuzz_support::BudgetedPorts>(*machine);
    if (std::getenv("CV4900_FUZZ_SHOW_OUTPUT") == nullptr) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

// The programs' state back to its start, as a fresh process has it (the
// drive keeps what earlier inputs wrote to it).
void reset_program_state() {
    velta::drive_spec = velta::DriveSpec{};
    velta::transfer = velta::TransferState{};
    velta::buffers = velta::Buffers{};
    velta::error_list = velta::ErrorList{};
    velta::selection = 0;
    esdicfg::drive_config = esdi::DriveConfigBlock{};
    for (auto& word : esdixcmd::transfer_buffer) word = 0;
}

void run_velta() {
    // The machine's own geometry, as an operator would start it.
    char name[] = "velta", drive[] = "0", cylinders[] = "3", heads[] = "2", sectors[] = "17";
    char* argv[] = {name, drive, cylinders, heads, sectors, nullptr};
    velta_main(5, argv);
}

// An ESDI utility started without arguments.
void run_esdi(const char* program, int (*program_main)(int, char**)) {
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    program_main(1, argv);
}

}  // namespace

namespace platform {

void start(const char* /*program_name*/, Display display) {
    set_port_backend(ports.get());
    if (!display_open) open_display(display);
    display_open = true;
}

void exit_program(int /*status*/) { throw ProgramEnded{}; }

void wait_for_next_port_access() {}

bool key_queued() { return false; }

int read_key() {
    show_page_for_key_wait();
    if (next_key == keys_end) throw ProgramEnded{};
    const int key = *next_key++;
    if (key == CTRL_C) throw ProgramEnded{};
    return key;
}

}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (!machine) set_up_once();
    reset_program_state();
    ports->start_input();
    next_key = data + 1;
    keys_end = data + size;
    try {
        switch (data[0] % 4) {
            case 0: run_velta(); break;
            case 1: run_esdi("esdicfg", esdicfg_main); break;
            case 2: run_esdi("esdixcmd", esdixcmd_main); break;
            default: run_esdi("esditest", esditest_main); break;
        }
    } catch (const ProgramEnded&) {
    } catch (const fuzz_support::WorkBudgetSpent&) {}
    std::fflush(stdout);
    return 0;
}
