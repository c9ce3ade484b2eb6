// SPDX-License-Identifier: MIT
// The controller layer's part of the operator's settings: the drive and the
// address of the next command, how commands are issued, the format table,
// the timers, the data patterns and the report level with the log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

inline constexpr int LINE_SIZE = 132;  // 131 characters and the terminator

// Report levels of `logging_mode`. The commands set exactly one of NORMAL
// (lognorm), ALL (logall) and ERRORS (logerr); the levels are exact values,
// so ALL does not include the extras of NORMAL. QUIET is never set by a
// command: the statistical scans add it to ERRORS to silence the engine's
// error lines.
namespace log_level {
inline constexpr std::int16_t NORMAL = 1;
inline constexpr std::int16_t ALL = 2;
inline constexpr std::int16_t ERRORS = 4;
inline constexpr std::int16_t QUIET = 8;
}  // namespace log_level

// Values of `ecc_mode`.
namespace check_mode {
inline constexpr std::int16_t ECC = 0x80;
inline constexpr std::int16_t CRC = 0;
}  // namespace check_mode

// Values of `chip`: the controller chip under test.
namespace controller_chip {
inline constexpr std::int16_t CV8430 = 0;
inline constexpr std::int16_t CV8450 = 1;
}  // namespace controller_chip

struct ControllerSettings {
    // The drive and its geometry.
    std::int16_t drive = 0;
    std::int16_t cylinders = 969;
    std::int16_t heads = 9;
    std::int16_t sectors_per_track = 36;
    std::int16_t precomp_cylinder = 255;

    // Where the next command goes, and how much it moves.
    std::int16_t cylinder = 0;
    std::int16_t head = 0;
    std::int16_t sector = 1;
    std::int16_t block_count = 1;
    std::int16_t sector_size = 512;

    // How the next command is issued.
    std::int16_t opcode = 0;
    std::int16_t step_rate = 0;
    std::int16_t retries_disabled = 1;
    std::int16_t ecc_mode = check_mode::ECC;
    std::int16_t stop_on_error = 0;
    std::int16_t chip = controller_chip::CV8430;
    std::int16_t burst_length = 5;

    // The format table, and the tracks it marks bad.
    std::int16_t interleave = 11;
    std::int16_t gap_size = 29;
    std::int16_t format_flag = 0;
    std::int16_t bad_track_skipping = 0;

    // The timers, and the re-reads that decide whether a correction is told.
    std::int16_t retry_timer = 660;
    std::int32_t delay = 1;
    std::int32_t sret = 100;

    // What a write sends.
    std::int16_t id_logging = 0;
    std::uint16_t pattern = 1;
    std::uint16_t fill_value = 0;
    std::uint16_t seed = 1234;

    // The report level and the log.
    std::int16_t logging_mode = log_level::NORMAL;
    std::int16_t log_open = 0;
    std::FILE* log_file = nullptr;
    char log_name[LINE_SIZE] = {};
};

// There is one record of the settings, the shell's `Settings`, which holds
// this part. Within the controller layer `settings` is this part of it:
// each file of the layer says `using controller_part::settings;`.
namespace controller_part {
extern ControllerSettings& settings;
}  // namespace controller_part

// Gives a setting a value for the length of a scope and puts the previous
// value back when the scope ends, however it ends. Long procedures lower
// the report level this way, so they can return from anywhere.
template <typename T>
class ScopedSetting {
public:
    ScopedSetting(T& field, std::type_identity_t<T> value) : field_(field), saved_(field) { field_ = value; }
    ~ScopedSetting() { field_ = saved_; }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    // The value the setting had before the scope.
    T saved() const { return saved_; }

private:
    T& field_;
    T saved_;
};
