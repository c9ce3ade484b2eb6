// SPDX-License-Identifier: MIT
// cv4900-sim: creates simulated CV4900-KAS machines and shows what is on
// them: the drive's tracks and sectors, the CMOS, the board's counters and
// the media defects.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cv4900_version.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_files.h"
#include "tools/cv4900-sim/commands.h"
#include "tools/cv4900-sim/defect_commands.h"
#include "tools/cv4900-sim/image_commands.h"
#include "tools/cv4900-sim/journal_view.h"
#include "tools/cv4900-sim/snapshot_commands.h"

namespace {

// A lower bound alone: CLI11's own non-negative check quotes the range of a
// double as its upper limit. A text that is no number is left to the
// option's conversion, which names it.
CLI::Validator at_least(long low) {
    return CLI::Validator(
        [low](std::string& text) {
            char* end = nullptr;
            // strtol stops at the ends of long instead of wrapping, so a hugely negative number
            // still compares below `low`.
            const long value = std::strtol(text.c_str(), &end, 10);
            if (end != text.c_str() && *end == '\0' && value < low)
                return "must be " + std::to_string(low) + " or more (is " + text + ")";
            // An empty string is how a CLI11 validator accepts a value; any other text is the
            // refusal shown to the user.
            return std::string();
        },
        ">=" + std::to_string(low));
}

// The seed is unsigned 64-bit; CLI11 alone would wrap -5 and saturate
// numbers past the range.
const CLI::Validator SEED_RANGE(
    [](std::string& text) {
        std::uint64_t value = 0;
        // from_chars into an unsigned type takes no sign and no leading space, and reports an
        // overflow in ec. Comparing `end` with the end of the text refuses a number with something
        // after it, such as "12x".
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return "must be a whole number from 0 to 18446744073709551615 (is " + text + ")";
        return std::string();
    },
    "0..18446744073709551615");

// A pace as machine.toml and CV4900_PACE take it: no "inf", "nan" or sign.
const CLI::Validator PACE_RANGE(
    [](std::string& text) {
        // The parsed value is dropped here; the check only decides whether the text is accepted,
        // and CLI11 converts it afterwards.
        double pace = 0;
        if (!sim::parse_pace(text, pace)) return std::string("must be ") + sim::PACE_RANGE + " (is " + text + ")";
        return std::string();
    },
    "0 or 0.001..1000000");

// Declared early because main, which stands outside the unnamed namespace, calls it before its
// definition further down.
int run(int argc, char** argv);

// A whole number within [low, high], in the wording of the seed's range.
CLI::Validator whole_number(long long low, long long high) {
    // The bounds are captured by value because the lambda lives on in the validator after this
    // function has returned.
    return CLI::Validator(
        [low, high](std::string& text) {
            // Signed, so that "-1" is read as a number and then refused by the lower bound.
            // Overflow is caught through ec before the bounds are compared.
            long long value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
                return "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + " (is " +
                       text + ")";
            return std::string();
        },
        std::to_string(low) + ".." + std::to_string(high));
}

// A board clock as --since takes it.
const CLI::Validator BOARD_CLOCK(
    [](std::string& text) { return cv4900_sim::parse_clock(text) ? std::string() : cv4900_sim::since_problem(text); },
    "CLOCK");

}  // namespace

// A report whose output cannot be written all (a full disk, /dev/full)
// ends with status 1 and says so; a closed pipe ends the program by
// SIGPIPE, as usual.
int main(int argc, char** argv) {
    // A write past the file-size limit fails with EFBIG, which the commands
    // report, instead of ending the program halfway.
    signal(SIGXFSZ, SIG_IGN);
    const int status = run(argc, argv);
    // The stream does not keep the reason of a write that failed before
    // the end; errno, which no later call is likely to have changed, does.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The message is added only when the command itself succeeded, but lost output gives
        // status 1 in either case. EIO stands in when errno holds no reason.
        if (status == 0)
            cv4900_sim::fail("cannot write standard output: " + sim::write_failure(errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}

namespace {

// Builds the command tree, parses the arguments into the option structs and calls the one command
// that was chosen. CLI11 keeps references to these locals and writes through them while parsing,
// so they must be declared before the options and outlive the parse.
int run(int argc, char** argv) {
    // --json may also stand after a command's own arguments; take it out
    // before CLI11 sees the rest.
    bool json = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // "--json info" and "info --json" leave the same args, so the flag's place does not matter
        // to the parser.
        if (std::string(argv[i]) == "--json")
            json = true;
        else
            args.emplace_back(argv[i]);
    }
    // CLI11's parse of a vector takes the arguments from the back, so they must be in reverse:
    // "track 5 1" is held as "1", "5", "track". The search for an unknown command below relies on
    // this order too.
    std::reverse(args.begin(), args.end());

    cv4900_sim::Options options;
    CLI::App app{"Creates and inspects simulated CV4900-KAS machines.", "cv4900-sim"};
    // Exactly one command per run. The dispatch at the end and the option fields shared between
    // commands depend on it.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("cv4900-sim ") + CV4900_VERSION, "show the version and exit");
    app.add_option("--machine", options.machine,
                   "machine directory (default: CV4900_MACHINE, then the default machine)");
    // Registered so that --help lists it and CLI11 knows the name; a bare --json has already been
    // taken out by the loop above.
    app.add_flag("--json", json, "print the report as JSON");
    app.add_option("--drive", options.drive, "the drive of the reports and defect commands, 0 or 1 (default 0)")
        ->check(CLI::Range(0, 1));

    CLI::App* init = app.add_subcommand("init", "build a new machine");
    init->add_option("--cylinders", options.cylinders, "cylinders")->check(CLI::Range(1, sim::MAX_CYLINDERS));
    init->add_option("--heads", options.heads, "heads")->check(CLI::Range(1, sim::MAX_HEADS));
    init->add_option("--sectors", options.sectors, "sectors per track of the factory format")
        ->check(CLI::Range(1, sim::MAX_SLOTS));
    init->add_option("--chip", options.chip, "controller chip, 8430 or 8450")->check(CLI::IsMember({8430, 8450}));
    init->add_option("--ecc-span", options.ecc_span, "ECC correction span in bits, 5 or 11")
        ->check(CLI::IsMember({5, 11}));
    // A validator sees the text before CLI11 converts it, so "-5" is refused before it could wrap
    // into a large seed.
    init->add_option("--seed", options.seed, "seed of the machine's random generator")->check(SEED_RANGE);
    init->add_flag("--unformatted", options.unformatted, "leave every track without slots");
    init->add_flag("--no-defects", options.no_defects, "a drive without media defects");
    init->add_flag("--force", options.force, "replace an existing machine");
    init->add_option("--drives", options.drives, "drives behind the board, 1 or 2 (default 1)")
        ->check(CLI::Range(1, 2));
    init->add_option("--pace", options.pace,
                     "drive time against wall time: 0 as fast as the host can (default), 1 the real drive, "
                     "p p times as fast")
        ->check(PACE_RANGE);

    app.add_subcommand("info", "geometry, chip, board clock and counters");
    CLI::App* track = app.add_subcommand("track", "the slots of one track");
    // Cylinder and head get no range here: the limits are those of the machine's own geometry, and
    // this function does not open the machine.
    track->add_option("cylinder", options.cylinder)->required();
    track->add_option("head", options.head)->required();
    CLI::App* sector = app.add_subcommand("sector", "one sector's data and check bytes");
    sector->add_option("cylinder", options.cylinder)->required();
    sector->add_option("head", options.head)->required();
    // The bound is the range of a byte and not the number of slots on a track.
    sector->add_option("sector", options.sector)->required()->check(CLI::Range(0, 255));
    app.add_subcommand("cmos", "the 128 CMOS bytes");
    app.add_subcommand("power-cycle", "switch the machine off and on: the board forgets its volatile state");
    app.add_subcommand("repair", "write a missing or damaged cmos.bin anew with the factory settings");

    CLI::App* defects = app.add_subcommand("defects", "the media defects");
    // "defects" alone is an error; it needs one of its own subcommands, the import and export ones
    // added further down included.
    defects->require_subcommand(1);
    defects->add_subcommand("list", "list the defects");
    defects->add_subcommand("clear", "remove every defect");
    CLI::App* add = defects->add_subcommand("add", "add a defect");
    add->add_option("--cylinder", options.cylinder)->required();
    add->add_option("--head", options.head)->required();
    // The three Option pointers are kept for the rules between them, which are set below once all
    // of them exist.
    CLI::Option* byte = add->add_option("--byte", options.byte, "position in bytes from the index")->check(at_least(0));
    CLI::Option* slot = add->add_option("--slot", options.slot, "slot of the track's current layout")
                            ->check(CLI::Range(0, sim::MAX_SLOTS - 1));
    CLI::Option* field = add->add_option("--field", options.field, "field of the slot: id, dam or data")
                             ->check(CLI::IsMember({"id", "dam", "data"}));
    add->add_option("--offset", options.offset, "bytes from the start of the field")->check(at_least(0));
    add->add_option("--bits", options.bits, "length in bits")->required()->check(at_least(1));
    add->add_option("--probability", options.probability, "chance per pass (intermittent below 1)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Text that is no number gives 0 and fails the lower bound. NaN fails both
                // comparisons and is refused as well, which a test written as "p <= 0 or p > 1"
                // would let through.
                const double p = std::strtod(text.c_str(), nullptr);
                return p > 0.0 && p <= 1.0 ? std::string() : "must be above 0 and at most 1 (is " + text + ")";
            },
            "(0..1]"));
    // Filled by the parse and handed to the run functions at the end, like `options`; the returned
    // handles tell which of the subcommands was given.
    cv4900_sim::DefectListOptions list_options;
    const cv4900_sim::DefectListCommands lists = cv4900_sim::add_defect_list_commands(*defects, list_options);
    cv4900_sim::SnapshotOptions snapshot_options;
    CLI::App* snapshot = cv4900_sim::add_snapshot_commands(app, snapshot_options);
    cv4900_sim::ImageOptions image_options;
    const cv4900_sim::ImageCommands images = cv4900_sim::add_image_commands(app, options, image_options);
    // A position is either --byte, or --slot together with --field. excludes works in both
    // directions, but needs works in one only, hence the two calls. That neither form was given
    // cannot be said this way and is checked after the parse.
    byte->excludes(slot);
    byte->excludes(field);
    slot->needs(field);
    field->needs(slot);

    CLI::App* journal = app.add_subcommand("journal", "the commands the board executed, one a line");
    journal->add_option("--tail", options.tail, "only the last n records")->check(whole_number(0, INT32_MAX));
    journal->add_option("--since", options.since, "from this board clock on (h:mm:ss.mmm)")->check(BOARD_CLOCK);
    journal->add_option("--program", options.program, "only the commands of this program");
    journal->add_flag("--errors", options.errors, "only the commands that ended with an error");
    journal->add_flag("--follow", options.follow, "go on printing commands as they are executed");
    CLI::App* map = app.add_subcommand("map", "the surface: what is known of every sector, and a timing histogram");
    map->add_option("--out", options.out, "write the map as a PNG picture to this file (- for standard output)");
    map->add_flag("--ansi", options.ansi, "draw the map with terminal colours");
    map->add_flag("--histogram", options.histogram, "print the timing histogram of read and verify commands");
    // journal and map write the same since and follow fields; as only one command runs, they
    // cannot overwrite each other.
    map->add_option("--since", options.since, "only the journal from this board clock on (h:mm:ss.mmm)")
        ->check(BOARD_CLOCK);
    map->add_flag("--follow", options.follow,
                  "draw the map again as the journal grows, until interrupted or the program using the machine ends");

    // Name an unknown command plainly rather than as a missing one.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        // These two take their value from the next word, which must be skipped: in "--machine info
        // track" the command is "track". Walking args backwards gives the order of the command
        // line. A new global option with a value has to be added here.
        if (*it == "--machine" || *it == "--drive") {
            // Nothing follows the option, so the loop ends before stepping past the end; the parse
            // then reports the missing value.
            if (++it == args.rend()) break;
            continue;
        }
        // Other words with a dash are options complete in themselves, "--machine=dir" among them.
        if (it->rfind("-", 0) == 0) continue;
        // With a filter get_subcommands returns the declared commands; without one it would return
        // those already parsed, and nothing has been parsed yet.
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        if (std::none_of(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == *it; })) {
            // The names in this message are written out by hand, so a new command must be added
            // here as well.
            return cv4900_sim::usage_error(
                "unknown command '" + *it +
                "' (commands: init, info, track, sector, cmos, power-cycle, repair, defects, snapshot, "
                "journal, map, image)");
        }
        // Only the first plain word is the command; those after it are its arguments and are left
        // to the parse.
        break;
    }

    try {
        // The parse consumes the vector it is given, so it works on a copy.
        std::vector<std::string> parse_args = args;
        app.parse(parse_args);
        // ValidationError is a ParseError, so throwing it here leads to the same usage message as
        // CLI11's own refusals.
        if (add->parsed() && byte->count() == 0 && slot->count() == 0)
            throw CLI::ValidationError("defects add", "give either --byte or --slot with --field");
    } catch (const CLI::ParseError& e) {
        // --help (and its like) ends with success after printing.
        if (e.get_exit_code() == 0) return app.exit(e);
        return cv4900_sim::usage_error(e.what());
    }
    options.json = json;
    // Tells an explicit "--drive 0" from the default, which the value alone cannot.
    options.drive_given = app.get_option("--drive")->count() > 0;

    if (app.got_subcommand("init")) return cv4900_sim::run_init(options);
    if (app.got_subcommand("info")) return cv4900_sim::run_info(options);
    if (app.got_subcommand("track")) return cv4900_sim::run_track(options);
    if (app.got_subcommand("sector")) return cv4900_sim::run_sector(options);
    if (app.got_subcommand("cmos")) return cv4900_sim::run_cmos(options);
    if (app.got_subcommand("power-cycle")) return cv4900_sim::run_power_cycle(options);
    if (app.got_subcommand("repair")) return cv4900_sim::run_repair(options);
    if (app.got_subcommand("journal")) return cv4900_sim::run_journal(options);
    if (app.got_subcommand("map")) return cv4900_sim::run_map(options);
    // The outer commands are done with, so from here on the subcommands decide: by name where they
    // were declared above, by handle where a helper function added them.
    if (defects->got_subcommand("list")) return cv4900_sim::run_defects_list(options);
    if (defects->got_subcommand("clear")) return cv4900_sim::run_defects_clear(options);
    if (lists.import->parsed()) return cv4900_sim::run_defects_import(options, list_options);
    if (lists.export_list->parsed()) return cv4900_sim::run_defects_export(options, list_options);
    if (snapshot->parsed()) return cv4900_sim::run_snapshot(options, snapshot_options);
    if (images.export_image->parsed()) return cv4900_sim::run_image_export(options, image_options);
    if (images.import_image->parsed()) return cv4900_sim::run_image_import(options, image_options);
    // What is left is "defects add", as the parse made sure that a command was given. A new
    // command without its own line above would end up here.
    return cv4900_sim::run_defects_add(options);
}

}  // namespace
