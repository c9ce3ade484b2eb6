// SPDX-License-Identifier: MIT
// The machine every fuzz target runs on: made once per process in a fresh
// temporary directory, with the factory defects of its small drive and any
// extra ones the target adds. Any failure ends the process, since a target
// without its machine has nothing to fuzz.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sim/machine.h"

namespace fuzz_support {

struct SmallMachine {
    std::string work_dir;  // the temporary directory; the machine is in work_dir/machine
    std::unique_ptr<sim::Machine> machine;
};

// `prefix` names the temporary directory (/tmp/PREFIX-XXXXXX); `program` is
// the name the machine's lock shows.
inline SmallMachine open_small_machine(const char* prefix, const char* program, sim::MachineConfig config) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    SmallMachine small{pattern, nullptr};
    const std::string dir = small.work_dir + "/machine";
    std::string error;
    {
        sim::MachineLock lock;
        if (!lock.acquire(dir, program, error) || !sim::create_machine(lock.directory(), config, error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            std::abort();
        }
    }
    small.machine = sim::Machine::open(dir, program, sim::Machine::WhenMissing::Fail, error);
    if (!small.machine) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::abort();
    }
    return small;
}

// A drive of `cylinders` x `heads` with its factory defects.
inline sim::MachineConfig small_drive(int cylinders, int heads) {
    sim::MachineConfig config;
    sim::DriveConfig& drive = config.drives[0];
    drive.cylinders = cylinders;
    drive.heads = heads;
    drive.defects = sim::factory_defects(drive.cylinders, drive.heads, drive.bytes_per_track, config.seed);
    return config;
}

}  // namespace fuzz_support
