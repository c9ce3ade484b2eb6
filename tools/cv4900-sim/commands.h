// SPDX-License-Identifier: MIT
// The commands of cv4900-sim; each returns the program's exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sim {
class Machine;
struct MachineConfig;
}  // namespace sim

namespace cv4900_sim {

struct Options {
    std::string machine;  // empty: CV4900_MACHINE, then the default machine
    bool json = false;
    int drive = 0;             // the drive of the reports and defect commands
    bool drive_given = false;  // --drive was on the command line (journal then keeps to that drive)
    // init
    int cylinders = -1;
    int heads = -1;
    int sectors = -1;
    int chip = -1;
    int ecc_span = -1;
    std::optional<std::uint64_t> seed;
    bool unformatted = false;
    bool no_defects = false;
    bool force = false;
    int drives = 1;
    double pace = 0;
    // track, sector, defects add
    int cylinder = 0;
    int head = 0;
    int sector = 0;
    int byte = -1;
    int slot = -1;
    std::string field;
    int offset = 0;
    int bits = 0;
    double probability = 1.0;
    // journal, map
    int tail = -1;      // -1: every record
    std::string since;  // board clock, h:m:s.ms
    std::string program;
    bool errors = false;
    bool follow = false;
    std::string out;  // map: PNG file
    bool ansi = false;
    bool histogram = false;
};

// Prints "cv4900-sim: MESSAGE" on standard error, with what the message
// quotes of a file made printable (sim::printable_text); returns the
// failure status.
int fail(const std::string& message);
// The same for a command line cv4900-sim cannot use, with a pointer to
// --help; returns the usage status, 2.
int usage_error(const std::string& message);
// "cannot write standard output: REASON", for a report whose output did
// not all go out (errno holds the reason).
std::string output_failure();
// Prints "cv4900-sim: MESSAGE" on standard error the same way, and goes on.
void warn(const std::string& message);
// The machine directory the options name, and whether it is the default one.
std::string resolve_dir(const Options& options, bool& is_default);
// Opens and locks that machine.
std::unique_ptr<sim::Machine> open(const Options& options, std::string& error);
// Whether the machine has the drive --drive names; if not, says so.
bool check_drive(const sim::MachineConfig& config, int drive, std::string& error);

int run_init(const Options& options);
int run_info(const Options& options);
int run_track(const Options& options);
int run_sector(const Options& options);
int run_cmos(const Options& options);
int run_repair(const Options& options);
int run_power_cycle(const Options& options);
int run_defects_list(const Options& options);
int run_defects_clear(const Options& options);
int run_defects_add(const Options& options);
int run_journal(const Options& options);
int run_map(const Options& options);

}  // namespace cv4900_sim
