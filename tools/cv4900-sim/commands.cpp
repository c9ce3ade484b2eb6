// SPDX-License-Identifier: MIT
#include "tools/cv4900-sim/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "platform/sim/printable_text.h"
#include "platform/sim/track_layout.h"
#include "tools/cv4900-sim/machine_look.h"

namespace cv4900_sim {

namespace {

// The name under which this program opens machines and takes their lock.
const char* const PROGRAM = "cv4900-sim";

}  // namespace

// Returns the exit status so that a command can end with "return fail(error)". 1 means that the
// work failed; a wrong command line gives 2, from usage_error.
int fail(const std::string& message) {
    warn(message);
    return 1;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "cv4900-sim: %s\nRun with --help for more information.\n", message.c_str());
    return 2;
}

// Reads errno, so it must be called right after the failed output, before another call can change
// it. With errno at 0 the failure is reported as EIO, so that the message does not speak of
// success.
std::string output_failure() { return "cannot write standard output: " + sim::write_failure(errno != 0 ? errno : EIO); }

// Messages can carry paths and other text given by the user, so they pass through printable_text
// before they reach the terminal.
void warn(const std::string& message) {
    std::fprintf(stderr, "cv4900-sim: %s\n", sim::printable_text(message).c_str());
}

// The directory given on the command line wins over the one machine_dir finds. is_default is set
// on both paths; open needs it to choose what happens when there is no machine yet.
std::string resolve_dir(const Options& options, bool& is_default) {
    if (!options.machine.empty()) {
        is_default = false;
        return options.machine;
    }
    return sim::machine_dir(is_default);
}

// Drives count from 0, so on a machine with one drive the number 1 is refused. Only the upper
// bound is tested, so the number must be 0 or more. The message can say "drive 0 only" because
// init builds one drive or two.
bool check_drive(const sim::MachineConfig& config, int drive, std::string& error) {
    if (drive < sim::drive_count(config)) return true;
    error = "the machine has no drive " + std::to_string(drive) + " (it has drive 0 only; init --drives 2 builds two)";
    return false;
}

// The caller owns the machine. A null result means failure, with the reason in error.
std::unique_ptr<sim::Machine> open(const Options& options, std::string& error) {
    bool is_default = false;
    const std::string dir = resolve_dir(options, is_default);
    return sim::Machine::open(dir, PROGRAM, sim::Machine::when_missing(is_default), error);
}

namespace {

// Two lower-case digits for each byte, high half first and without separators: the bytes 0x0a 0xff
// become "0aff".
std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// A path given on the command line may hold any bytes; JSON takes only
// UTF-8, so the others become U+FFFD rather than end the program.
void print_json(const nlohmann::json& j) {
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// For the commands that change a drive. When the drive does not exist, the machine just opened is
// closed again as m goes out of scope, and the caller sees the same null as for a failed open.
std::unique_ptr<sim::Machine> open_drive(const Options& options, std::string& error) {
    auto m = open(options, error);
    if (m && !check_drive(m->config(), options.drive, error)) return nullptr;
    return m;
}

// A reference into the machine's own configuration: a change here is in memory until save_config
// writes it. The drive number must have passed check_drive, since it is used as an index without a
// test.
std::vector<sim::Defect>& defects_of(sim::Machine& m, int drive) {
    return m.config().drives[static_cast<std::size_t>(drive)].defects;
}

// A machine looked at by a report, with the drive --drive names.
bool look_at_drive(MachineLook& look, const Options& options, std::string& error) {
    return look.open(options, error) && check_drive(look.config(), options.drive, error);
}

// Needs a drive number that check_drive has accepted. Cylinders and heads count from 0, so a drive
// of 4 cylinders takes 0 to 3. The media's tracks are asked for after this test has passed.
bool check_track(const sim::MachineConfig& config, int drive, int cylinder, int head, std::string& error) {
    const sim::DriveConfig& c = config.drives[static_cast<std::size_t>(drive)];
    if (cylinder < 0 || cylinder >= c.cylinders || head < 0 || head >= c.heads) {
        error = "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " is outside the drive (" +
                std::to_string(c.cylinders) + " cylinders, " + std::to_string(c.heads) + " heads: cylinder 0 to " +
                std::to_string(c.cylinders - 1) + ", head 0 to " + std::to_string(c.heads - 1) + ")";
        return false;
    }
    return true;
}

// Data and check bytes travel together so that sector_copy can compare one with the other.
struct SectorBytes {
    std::uint8_t data[ecc::DATA_BYTES];
    std::uint8_t check[ecc::CHECK_BYTES];
};

// A sector's bytes. Read beside a program that may be writing it, a copy
// whose check bytes do not fit its data was taken in the middle of a
// write: it is taken again until they fit, so it holds the sector's old
// contents or its new ones, not part of each. A sector whose bytes never
// fit (written long with other check bytes) is shown as it is after a
// fifth of a second.
SectorBytes sector_copy(const sim::TrackView& t, int slot, bool beside_a_program) {
    SectorBytes copy{};
    // The attempts run from 0 to 200, which makes 201 copies with 200 pauses of a millisecond
    // between them.
    for (int attempt = 0;; ++attempt) {
        std::memcpy(copy.data, t.data(slot), sizeof copy.data);
        std::memcpy(copy.check, t.check(slot), sizeof copy.check);
        // Computed from the copy and not from the track, which may change again while the sum is
        // being made.
        const ecc::CheckBytes check = ecc::compute_check(copy.data);
        // With no other program at work the first copy is returned whatever its check bytes say,
        // so a sector with a wrong check is shown without delay.
        if (!beside_a_program || attempt == 200 || std::memcmp(check.data(), copy.check, sizeof copy.check) == 0)
            return copy;
        usleep(1000);
    }
}

// Used by both the list and the add command, so that a defect has the same keys in either report.
nlohmann::json defect_json(const sim::Defect& d) {
    return {
        {"cylinder", d.cylinder}, {"head", d.head}, {"byte", d.byte}, {"bits", d.bits}, {"probability", d.probability}};
}

}  // namespace

int run_init(const Options& o) {
    bool is_default = false;
    const std::string dir = resolve_dir(o, is_default);
    sim::MachineConfig config = sim::default_machine_config();
    sim::DriveConfig& drive0 = config.drives[0];
    // An option left at 0 counts as not given, and the value of the default configuration stays.
    if (o.cylinders > 0) drive0.cylinders = o.cylinders;
    if (o.heads > 0) drive0.heads = o.heads;
    if (o.sectors > 0) drive0.factory_sectors = o.sectors;
    // Comes after --sectors and so overrides it when both are given.
    if (o.unformatted) drive0.factory_sectors = 0;
    if (o.chip > 0) {
        config.chip = o.chip;
        // The span follows the chip, 11 for CHIP_8450 and 5 for another one. A span given by
        // option is applied afterwards and replaces it.
        config.ecc_span = o.chip == sim::CHIP_8450 ? 11 : 5;
    }
    if (o.ecc_span > 0) config.ecc_span = o.ecc_span;
    // The seed is an optional and not a number with 0 for "none", so that 0 can be chosen as a
    // seed.
    if (o.seed) config.seed = *o.seed;
    config.timing.pace = o.pace;
    // Must follow the options above: the defects are made from the cylinders, heads and seed that
    // were chosen, so an earlier call would use the defaults.
    drive0.defects = o.no_defects
                         ? std::vector<sim::Defect>{}
                         : sim::factory_defects(drive0.cylinders, drive0.heads, drive0.bytes_per_track, config.seed);
    if (o.drives == 2) {
        // Drive 1 is built like drive 0, with defects of its own.
        sim::DriveConfig second = drive0;
        // The copy brought drive 0's defects with it. They are dropped even with --no-defects, and
        // otherwise replaced by a set made with the next seed, so that the two drives differ.
        second.defects.clear();
        if (!o.no_defects)
            second.defects =
                sim::factory_defects(drive0.cylinders, drive0.heads, drive0.bytes_per_track, config.seed + 1);
        config.drives.push_back(std::move(second));
    }
    // Taken afresh because push_back may move the vector's contents, after which drive0 would
    // refer to freed memory.
    const sim::DriveConfig& built = config.drives[0];

    sim::MachineLock lock;
    std::string error;
    // The directory is examined below with the lock already held, so a program that takes the same
    // lock cannot create a machine between the tests and create_machine.
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    const sim::MachineDirectory& machine = lock.directory();
    auto there = [&machine](const char* name) { return sim::entry_exists(machine, name); };
    // Remembered before anything is written, because after a failed create_machine the files no
    // longer tell whether there was a machine at the start.
    const bool had_machine = there(sim::CONFIG_FILE) || there(sim::MEDIA_FILE);
    // Without --force an existing machine is refused whether it is sound or not. check_machine
    // runs only to word the refusal, so that the user learns about damage before deciding to
    // replace it.
    if (there(sim::CONFIG_FILE) && !o.force) {
        std::string problem;
        if (!sim::check_machine(machine, problem))
            return fail("a machine already exists in " + dir + " but is damaged (" + problem +
                        "); use --force to replace it");
        return fail("a machine already exists in " + dir + " (use --force to replace it)");
    }
    // A recorded surface without its description is still a drive's data.
    if (there(sim::MEDIA_FILE) && !o.force)
        return fail("a media image already exists in " + dir + " (use --force to replace it)");
    if (!sim::create_machine(machine, config, error)) {
        // The clean-up is for a directory that held neither file before. When --force fails over
        // an old machine it is skipped, so what is left of that machine is not removed here.
        if (!had_machine) lock.release_and_remove();
        return fail(error);
    }
    if (o.json) {
        print_json({{"machine", dir},
                    {"cylinders", built.cylinders},
                    {"heads", built.heads},
                    {"chip", config.chip},
                    {"ecc_span", config.ecc_span},
                    {"seed", config.seed},
                    {"pace", config.timing.pace},
                    {"defects", built.defects.size()}});
    } else {
        std::printf("machine created in %s: %d cylinders, %d heads, chip %d, ECC span %d, %zu defects\n", dir.c_str(),
                    built.cylinders, built.heads, config.chip, config.ecc_span, built.defects.size());
        // Left out at pace 0.
        if (config.timing.pace != 0)
            std::printf("pace %s: %s\n", sim::pace_number(config.timing.pace).c_str(),
                        sim::pace_text(config.timing.pace).c_str());
        if (sim::drive_count(config) > 1)
            std::printf("drive 1: %d cylinders, %d heads, %zu defects\n", config.drives[1].cylinders,
                        config.drives[1].heads, config.drives[1].defects.size());
    }
    return 0;
}

namespace {

// CV4900_PACE, which sets the pace of the programs started with it over
// machine.toml's; a value the programs would refuse is named.
std::optional<double> pace_from_environment() {
    const char* given = std::getenv(sim::PACE_VARIABLE);
    // An empty variable is treated like one that is not set.
    if (given == nullptr || *given == '\0') return std::nullopt;
    double pace = 0;
    if (sim::parse_pace(given, pace)) return pace;
    // Goes to standard error, so the report on standard output can still be parsed as JSON. The
    // report itself goes on without an override.
    std::fprintf(stderr, "cv4900-sim: %s must be %s, not \"%s\" (programs refuse to start with it)\n",
                 sim::PACE_VARIABLE, sim::PACE_RANGE, given);
    return std::nullopt;
}

}  // namespace

int run_info(const Options& o) {
    std::string error;
    MachineLook look;
    if (!look.open(o, error)) return fail(error);
    const MachineLook* m = &look;
    // Kept apart from the machine's own pace: both are reported, since the variable changes
    // nothing in machine.toml.
    const std::optional<double> pace_override = pace_from_environment();
    const sim::MachineConfig& c = m->config();
    const sim::DriveConfig& d0 = c.drives[0];
    // One copy of the state, from which all the counters below are taken.
    const sim::BoardState s = m->board_state();
    const std::uint16_t bytes_per_sector = s.drives[0].bytes_per_sector;
    const std::uint64_t clock_us = s.clock_ns / 1000;
    // Starts as an empty object, so a board that was given no commands yields {} and not null, and
    // a reader can look up an opcode without testing first.
    nlohmann::json commands = nlohmann::json::object();
    for (int op = 0; op < 256; ++op) {
        // Opcodes that were not used are left out; a missing key means 0.
        if (s.command_counts[op] == 0) continue;
        char name[8];
        // Two digits with a leading zero, so opcode 8 is "0x08". The fixed width also makes the
        // sorted keys of the JSON object come out in numeric order.
        std::snprintf(name, sizeof name, "0x%02x", op);
        commands[name] = s.command_counts[op];
    }
    if (o.json) {
        nlohmann::json report = {{"machine", m->dir()},
                                 {"cylinders", d0.cylinders},
                                 {"heads", d0.heads},
                                 {"chip", c.chip},
                                 {"ecc_span", c.ecc_span},
                                 {"seed", c.seed},
                                 {"pace", c.timing.pace},
                                 {"bytes_per_sector", bytes_per_sector},
                                 {"board_clock_us", clock_us},
                                 {"commands", commands},
                                 {"sectors_read", s.sectors_read},
                                 {"sectors_written", s.sectors_written},
                                 {"defects", d0.defects.size()}};
        // The key is present only when the variable holds a valid pace, so its absence means that
        // the programs take the machine's own.
        if (pace_override) report["pace_from_environment"] = *pace_override;
        // A machine with one drive has neither of these keys; the plain keys above describe drive
        // 0 in both cases.
        if (sim::drive_count(c) > 1) {
            const sim::DriveConfig& d1 = c.drives[1];
            report["drives"] = 2;
            report["drive1"] = {{"cylinders", d1.cylinders},
                                {"heads", d1.heads},
                                {"rpm", d1.rpm},
                                {"bytes_per_track", d1.bytes_per_track},
                                {"defects", d1.defects.size()}};
        }
        print_json(report);
        return 0;
    }
    std::printf("machine           %s\n", m->dir().c_str());
    std::printf("drive             %d cylinders, %d heads, %d rpm, %d unformatted bytes per track\n", d0.cylinders,
                d0.heads, d0.rpm, d0.bytes_per_track);
    std::printf("board             chip %d, ECC span %d bits, %d retries\n", c.chip, c.ecc_span, c.retries);
    std::printf("seed              %llu\n", static_cast<unsigned long long>(c.seed));
    std::printf("pace              %s, %s\n", sim::pace_number(c.timing.pace).c_str(),
                sim::pace_text(c.timing.pace).c_str());
    if (pace_override)
        std::printf("%-17s %s, %s, for the programs started with it\n", sim::PACE_VARIABLE,
                    sim::pace_number(*pace_override).c_str(), sim::pace_text(*pace_override).c_str());
    // Worked out from the current sector size and not read from a track: the slots that fit the
    // unformatted length, but at most MAX_SLOTS.
    std::printf("bytes per sector  %u (%d slots fit a track)\n", bytes_per_sector,
                std::min(sim::MAX_SLOTS, sim::layout::slots_that_fit(d0.bytes_per_track, bytes_per_sector)));
    // Whole seconds and the six-digit rest: 1000042 microseconds print as 1.000042. Without the
    // zero padding they would read 1.42.
    std::printf("board clock       %llu.%06llu s since power-on\n", static_cast<unsigned long long>(clock_us / 1000000),
                static_cast<unsigned long long>(clock_us % 1000000));
    std::printf("commands          ");
    if (commands.empty()) std::printf("none");
    for (auto it = commands.begin(); it != commands.end(); ++it)
        std::printf("%s %llu  ", it.key().c_str(), static_cast<unsigned long long>(it.value().get<std::uint64_t>()));
    std::printf("\n");
    std::printf("sectors read      %llu\n", static_cast<unsigned long long>(s.sectors_read));
    std::printf("sectors written   %llu\n", static_cast<unsigned long long>(s.sectors_written));
    std::printf("defects           %zu\n", d0.defects.size());
    if (sim::drive_count(c) > 1) {
        const sim::DriveConfig& d1 = c.drives[1];
        std::printf("drive 1           %d cylinders, %d heads, %d rpm, %d unformatted bytes per track, %zu defects\n",
                    d1.cylinders, d1.heads, d1.rpm, d1.bytes_per_track, d1.defects.size());
    }
    return 0;
}

int run_track(const Options& o) {
    std::string error;
    MachineLook look;
    if (!look_at_drive(look, o, error)) return fail(error);
    // Drive first, then track: check_track uses the drive as an index, and the track view below
    // needs a cylinder and head inside the drive.
    if (!check_track(look.config(), o.drive, o.cylinder, o.head, error)) return fail(error);
    const sim::TrackView t = look.media(o.drive).track(o.cylinder, o.head);
    if (o.json) {
        // Made as an array from the start, so a track without slots gives [] and not null.
        nlohmann::json slots = nlohmann::json::array();
        for (int k = 0; k < t.slot_count(); ++k) slots.push_back({{"flag", t.flag(k)}, {"sector", t.sector(k)}});
        print_json({{"cylinder", o.cylinder}, {"head", o.head}, {"slots", slots}});
        return 0;
    }
    std::printf("cylinder %d head %d: %d slots of %d bytes\n", o.cylinder, o.head, t.slot_count(), t.sector_bytes());
    for (int k = 0; k < t.slot_count(); ++k)
        std::printf("  slot %2d  flag %02x  sector %3d\n", k, t.flag(k), t.sector(k));
    return 0;
}

int run_sector(const Options& o) {
    std::string error;
    MachineLook look;
    if (!look_at_drive(look, o, error)) return fail(error);
    if (!check_track(look.config(), o.drive, o.cylinder, o.head, error)) return fail(error);
    const sim::TrackView t = look.media(o.drive).track(o.cylinder, o.head);
    // The sector number is looked up in the slots, because a sector's number need not match its
    // position on the track. If two slots carry the same number, the first one is shown.
    for (int k = 0; k < t.slot_count(); ++k) {
        if (t.sector(k) != o.sector) continue;
        // The retries for a sector caught in the middle of a write apply only when the look found
        // another program using the machine.
        const SectorBytes bytes = sector_copy(t, k, look.beside_a_program());
        if (o.json) {
            print_json({{"cylinder", o.cylinder},
                        {"head", o.head},
                        {"sector", o.sector},
                        {"slot", k},
                        {"flag", t.flag(k)},
                        {"data", hex(bytes.data, ecc::DATA_BYTES)},
                        {"check", hex(bytes.check, ecc::CHECK_BYTES)}});
            return 0;
        }
        std::printf("cylinder %d head %d sector %d: slot %d, flag %02x\n", o.cylinder, o.head, o.sector, k, t.flag(k));
        // 32 rows of 16 bytes make 512. Each row is labelled with its offset in hex, the last one
        // 1f0.
        for (int row = 0; row < 32; ++row)
            std::printf("  %03x  %s\n", row * 16, hex(bytes.data + row * 16, 16).c_str());
        std::printf("  check %s\n", hex(bytes.check, ecc::CHECK_BYTES).c_str());
        return 0;
    }
    // Reached when no slot of the track carries the number, which includes a track with no slots
    // at all.
    return fail("there is no sector " + std::to_string(o.sector) + " on cylinder " + std::to_string(o.cylinder) +
                " head " + std::to_string(o.head));
}

int run_cmos(const Options& o) {
    std::string error;
    MachineLook look;
    if (!look.open(o, error)) return fail(error);
    std::uint8_t bytes[sim::CMOS_BYTES];
    look.cmos(bytes);
    if (o.json) {
        print_json({{"bytes", std::vector<int>(bytes, bytes + sim::CMOS_BYTES)}});
        return 0;
    }
    // The labels are hex offsets, so the second row is 10, while the JSON report gives the same
    // bytes as decimal numbers.
    for (int row = 0; row < sim::CMOS_BYTES / 16; ++row)
        std::printf("%02x  %s\n", row * 16, hex(bytes + row * 16, 16).c_str());
    return 0;
}

int run_repair(const Options& o) {
    bool is_default = false;
    const std::string dir = resolve_dir(o, is_default);
    sim::MachineLock lock;
    std::string error;
    std::string done;
    if (!lock.acquire(dir, PROGRAM, error)) return fail(error);
    // Works on the locked directory without opening the machine first, so the repair does not
    // depend on the machine being fit to open.
    if (!sim::repair_machine(lock.directory(), done, error)) return fail(error);
    // Whether something was repaired is read from the report's own text: rfind with position 0
    // tests only its beginning. The wording of repair_machine matters here, since a report of no
    // change has to start with "nothing".
    if (o.json)
        print_json({{"repaired", done.rfind("nothing", 0) != 0}, {"report", done}});
    else
        std::printf("%s\n", done.c_str());
    return 0;
}

int run_power_cycle(const Options& o) {
    std::string error;
    // Opens the machine itself and not a MachineLook, as the command changes its state.
    auto m = open(o, error);
    if (!m) return fail(error);
    if (!m->power_cycle(error)) return fail(error);
    if (o.json)
        print_json({{"powered_on", true}});
    else
        std::printf("machine %s power-cycled\n", m->dir().c_str());
    return 0;
}

int run_defects_list(const Options& o) {
    std::string error;
    MachineLook look;
    if (!look_at_drive(look, o, error)) return fail(error);
    // A copy of the list, so the report does not depend on the look's configuration afterwards.
    const std::vector<sim::Defect> defects = look.config().drives[static_cast<std::size_t>(o.drive)].defects;
    if (o.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const sim::Defect& d : defects) list.push_back(defect_json(d));
        print_json({{"defects", list}});
        return 0;
    }
    // An empty list gets a line of its own in the text, as the loop below would print nothing; in
    // JSON it is an empty array.
    if (defects.empty()) std::printf("no defects\n");
    for (const sim::Defect& d : defects)
        std::printf("cylinder %4d head %2d byte %5d bits %4d probability %.3f\n", d.cylinder, d.head, d.byte, d.bits,
                    d.probability);
    return 0;
}

int run_defects_clear(const Options& o) {
    std::string error;
    auto m = open_drive(o, error);
    if (!m) return fail(error);
    // Empties the list in memory for the chosen drive only. It lasts once save_config has
    // succeeded, which is why success is reported after that.
    defects_of(*m, o.drive).clear();
    if (!m->save_config(error)) return fail(error);
    if (o.json)
        print_json({{"defects", nlohmann::json::array()}});
    else
        std::printf("defects cleared\n");
    return 0;
}

// A defect is placed either by slot, field and offset or by a byte of the track. Both end as a
// byte position on the track, which is the form that is stored.
int run_defects_add(const Options& o) {
    std::string error;
    auto m = open_drive(o, error);
    if (!m) return fail(error);
    if (!check_track(m->config(), o.drive, o.cylinder, o.head, error)) return fail(error);
    sim::Defect d;
    d.cylinder = o.cylinder;
    d.head = o.head;
    d.bits = o.bits;
    d.probability = o.probability;
    // A negative slot means that none was given.
    if (o.slot >= 0) {
        // The number of slots comes from the track as it is now, so the same slot may exist on one
        // track and not on another.
        const sim::TrackView t = m->media(o.drive).track(o.cylinder, o.head);
        if (o.slot >= t.slot_count())
            return fail("cylinder " + std::to_string(o.cylinder) + " head " + std::to_string(o.head) + " has " +
                        std::to_string(t.slot_count()) + " slots; there is no slot " + std::to_string(o.slot));
        // The range used unless the field is "id" or "dam". It runs from the first data byte to
        // the end of the check bytes, so an offset can reach past the data into the check.
        int begin = sim::layout::DATA_BEGIN;
        int size = sim::layout::CHECK_END - sim::layout::DATA_BEGIN;
        if (o.field == "id") {
            begin = sim::layout::ID_BEGIN;
            size = sim::layout::ID_END - sim::layout::ID_BEGIN;
        } else if (o.field == "dam") {
            begin = sim::layout::DAM_BEGIN;
            size = sim::layout::DAM_END - sim::layout::DAM_BEGIN;
        }
        // Offsets count from 0: a field of 4 bytes takes 0 to 3.
        if (o.offset >= size)
            return fail("--offset " + std::to_string(o.offset) + " lies outside the " + o.field + " field (" +
                        std::to_string(size) + " bytes)");
        // Slots lie one after another, each sector_bytes long. With sectors of 600 bytes and a
        // field that begins at byte 40, slot 2 and offset 5 give 1200 + 40 + 5 = 1245.
        d.byte = o.slot * t.sector_bytes() + begin + o.offset;
    } else {
        d.byte = o.byte;
    }
    // Added before saving because save_config takes no list of its own: it saves the machine's
    // configuration, so the defect has to be in it.
    defects_of(*m, o.drive).push_back(d);
    if (!m->save_config(error)) {
        // Takes the new defect out again, so that the configuration in memory does not hold one
        // that was not saved.
        defects_of(*m, o.drive).pop_back();
        return fail(error);
    }
    if (o.json)
        print_json(defect_json(d));
    else
        std::printf("defect added at cylinder %d head %d byte %d, %d bits\n", d.cylinder, d.head, d.byte, d.bits);
    return 0;
}

}  // namespace cv4900_sim
