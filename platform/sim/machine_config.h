// SPDX-License-Identifier: MIT
// The hardware of a simulated machine as built: drive geometry, the board's
// chip and ECC span, timing constants, the PRNG seed, the media defects and
// the board faults. Kept in machine.toml in the machine directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr int CHIP_8430 = 8430;
inline constexpr int CHIP_8450 = 8450;
inline constexpr int MAX_SLOTS = 36;
inline constexpr int MAX_CYLINDERS = 4096;
inline constexpr int MAX_HEADS = 16;
// The longest defect list a machine may have. Every program start reads
// the whole list from machine.toml, at some 10 µs and 1 KB a defect.
inline constexpr std::size_t MAX_DEFECTS = 65536;
// The largest machine.toml a machine may have: two full defect lists as
// they are written take some 12 MB. A larger file is refused before it is
// read, and so is one whose lists hold more entries than a machine may
// have, before it is parsed.
inline constexpr std::size_t MAX_CONFIG_BYTES = 16 << 20;
// The most commands a journal may keep: 64 bytes each.
inline constexpr std::uint64_t MAX_JOURNAL_RECORDS = 100000000;

// A flaw on the surface: `bits` bits from byte `byte` after the index of one
// track read wrong. `probability` below 1 makes it intermittent: each pass of
// the head over it shows it with that probability.
struct Defect {
    int cylinder = 0;
    int head = 0;
    int byte = 0;
    int bits = 1;
    double probability = 1.0;
};

struct BoardFaults {
    int reset_code = 0x01;          // error register after a reset
    int diagnostic_code = 0x01;     // error register after a diagnostic
    bool busy_after_reset = false;  // the board never leaves reset
    std::vector<int> write_fault_heads;
    bool track0_fault = false;   // recalibrate never finds track 0
    int data_bus_flip_bit = -1;  // 0..15: this bit of every data word read by the host is inverted
};

// Board timing; every port access advances the board clock.
struct Timing {
    // A byte port access on the AT bus through the board's wait states. This
    // is what makes one revolution about 640 status reads, the scale the
    // programs' retry timer (660 reads) was tuned for.
    std::uint64_t port_access_ns = 26000;
    // One 16-bit word of a string transfer.
    std::uint64_t word_transfer_ns = 500;
    // Seek: settle time plus a cost per cylinder crossed.
    std::uint64_t seek_settle_ns = 3000000;
    std::uint64_t seek_per_cylinder_ns = 30000;
    // The board's self test after reset or diagnostic.
    std::uint64_t reset_ns = 2000000;
    // How fast drive time runs against wall time: 0 as fast as the host
    // can, p > 0 p times wall time (1: the real drive's speed).
    double pace = 0;
};

// The paces a machine may run at: 0, or MIN_PACE to MAX_PACE.
inline constexpr double MIN_PACE = 0.001;
inline constexpr double MAX_PACE = 1000000;
inline constexpr const char* PACE_RANGE = "0 (as fast as the host can) or a number from 0.001 to 1000000";
// The variable that sets the pace of one program run, over machine.toml's.
inline constexpr const char* PACE_VARIABLE = "CV4900_PACE";
// Reads a pace written as a decimal number ("0", "1", "0.5", "50"); false
// for anything else, or a number outside the paces a machine may run at.
bool parse_pace(std::string_view text, double& pace);
// The pace as a plain decimal number: "0", "50", "0.5".
std::string pace_number(double pace);
// What a pace means, in words: "as fast as the host can", "the drive's own
// speed" or "drive time at 50 times wall time".
std::string pace_text(double pace);

// The most drives the board takes: drive 0 and drive 1.
inline constexpr int MAX_DRIVES = 2;

// One ESDI drive as built: its geometry and the defects of its surface.
// Drive 0's are [drive] and [[defects]] in machine.toml, drive 1's [drive1]
// and [[drive1.defects]].
struct DriveConfig {
    int cylinders = 969;
    int heads = 9;
    int rpm = 3600;
    int bytes_per_track = 20833;  // 10 Mbit/s at 3600 rpm
    int factory_sectors = 36;     // sectors per track of the factory format (0: none)
    std::vector<Defect> defects;
};

struct MachineConfig {
    std::vector<DriveConfig> drives = std::vector<DriveConfig>(1);  // drive 0, and drive 1 when attached
    int chip = CHIP_8430;
    int ecc_span = 5;
    int retries = 8;                  // retries of a failing sector with retries enabled
    std::uint64_t journal = 1000000;  // commands the journal keeps (0: no journal)
    std::uint64_t seed = 4900;
    Timing timing;
    BoardFaults faults;  // the write-fault heads are drive 0's
};

// How many drives the machine has: 1 or 2.
inline int drive_count(const MachineConfig& config) { return static_cast<int>(config.drives.size()); }
// The heads of drive `drive` that fail every write: the faults' list for
// drive 0, none for drive 1.
const std::vector<int>& write_fault_heads(const MachineConfig& config, int drive);

// The machine `cv4900-sim init` builds by default, with its factory defects.
MachineConfig default_machine_config();

// A small, realistic factory defect list for a drive of that geometry: a few
// hard flaws and a few intermittent ones spread over the surface.
std::vector<Defect> factory_defects(int cylinders, int heads, int bytes_per_track, std::uint64_t seed);

// Reads machine.toml strictly: every section and key known, every value of
// its type and in range; the required keys (drive.cylinders, drive.heads)
// present. `path` names the file in messages. On failure returns false with
// the file, the key and the problem in `error`.
bool parse_machine_config(const std::string& text, const std::string& path, MachineConfig& config, std::string& error);
// The text of machine.toml for `config`. A seed above the signed 64-bit
// range of TOML integers is written as a string of its decimal digits.
std::string machine_config_text(const MachineConfig& config);
// Reads the file `path` with parse_machine_config.
bool load_machine_config(const std::string& path, MachineConfig& config, std::string& error);
// Checks the values; returns an empty string or the first problem.
std::string validate_machine_config(const MachineConfig& config);

}  // namespace sim
