// cv4900-sim: creates simulated CV4900-KAS machines and shows what is on
// them: the drive's tracks and sectors, the CMOS, the board's counters and
// the media defects.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/sim/machine_config.h"
#include "tools/cv4900-sim/commands.h"

int main(int argc, char** argv) {
    // --json may also stand after a command's own arguments; take it out
    // before CLI11 sees the rest.
    bool json = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json") json = true;
        else args.emplace_back(argv[i]);
    }
    std::reverse(args.begin(), args.end());

    cv4900_sim::Options options;
    CLI::App app{"Creates and inspects simulated CV4900-KAS machines."};
    app.require_subcommand(1);
    app.add_option("--machine", options.machine, "machine directory (default: CV4900_MACHINE, then the default machine)");
    app.add_flag("--json", json, "print the report as JSON");

    CLI::App* init = app.add_subcommand("init", "build a new machine");
    init->add_option("--cylinders", options.cylinders, "cylinders")->check(CLI::Range(1, sim::MAX_CYLINDERS));
    init->add_option("--heads", options.heads, "heads")->check(CLI::Range(1, sim::MAX_HEADS));
    init->add_option("--sectors", options.sectors, "sectors per track of the factory format")->check(CLI::Range(1, sim::MAX_SLOTS));
    init->add_option("--chip", options.chip, "controller chip, 8430 or 8450")->check(CLI::IsMember({8430, 8450}));
    init->add_option("--ecc-span", options.ecc_span, "ECC correction span in bits, 5 or 11")->check(CLI::IsMember({5, 11}));
    init->add_option("--seed", options.seed, "seed of the machine's random generator");
    init->add_flag("--unformatted", options.unformatted, "leave every track without slots");
    init->add_flag("--no-defects", options.no_defects, "a drive without media defects");
    init->add_flag("--force", options.force, "replace an existing machine");

    app.add_subcommand("info", "geometry, chip, board clock and counters");
    CLI::App* track = app.add_subcommand("track", "the slots of one track");
    track->add_option("cylinder", options.cylinder)->required()->check(CLI::NonNegativeNumber);
    track->add_option("head", options.head)->required()->check(CLI::NonNegativeNumber);
    CLI::App* sector = app.add_subcommand("sector", "one sector's data and check bytes");
    sector->add_option("cylinder", options.cylinder)->required()->check(CLI::NonNegativeNumber);
    sector->add_option("head", options.head)->required()->check(CLI::NonNegativeNumber);
    sector->add_option("sector", options.sector)->required()->check(CLI::Range(0, 255));
    app.add_subcommand("cmos", "the 128 CMOS bytes");
    app.add_subcommand("power-cycle", "switch the machine off and on: the board forgets its volatile state");

    CLI::App* defects = app.add_subcommand("defects", "the media defects");
    defects->require_subcommand(1);
    defects->add_subcommand("list", "list the defects");
    defects->add_subcommand("clear", "remove every defect");
    CLI::App* add = defects->add_subcommand("add", "add a defect");
    add->add_option("--cylinder", options.cylinder)->required()->check(CLI::NonNegativeNumber);
    add->add_option("--head", options.head)->required()->check(CLI::NonNegativeNumber);
    CLI::Option* byte = add->add_option("--byte", options.byte, "position in bytes from the index")->check(CLI::NonNegativeNumber);
    CLI::Option* slot = add->add_option("--slot", options.slot, "slot of the track's current layout")->check(CLI::Range(0, sim::MAX_SLOTS - 1));
    CLI::Option* field = add->add_option("--field", options.field, "field of the slot: id, dam or data")->check(CLI::IsMember({"id", "dam", "data"}));
    add->add_option("--offset", options.offset, "bytes from the start of the field")->check(CLI::NonNegativeNumber);
    add->add_option("--bits", options.bits, "length in bits")->required()->check(CLI::PositiveNumber);
    add->add_option("--probability", options.probability, "chance per pass (intermittent below 1)")->check(CLI::Range(0.0, 1.0));
    byte->excludes(slot);
    byte->excludes(field);
    slot->needs(field);
    field->needs(slot);

    CLI::App* journal = app.add_subcommand("journal", "the commands the board executed, one a line");
    journal->add_option("--tail", options.tail, "only the last n records")->check(CLI::NonNegativeNumber);
    journal->add_option("--since", options.since, "from this board clock on (h:mm:ss.mmm)");
    journal->add_option("--program", options.program, "only the commands of this program");
    journal->add_flag("--errors", options.errors, "only the commands that ended with an error");
    journal->add_flag("--follow", options.follow, "go on printing commands as they are executed");
    CLI::App* map = app.add_subcommand("map", "the surface: what is known of every sector, and a timing histogram");
    map->add_option("--out", options.out, "write the map as a PNG picture to this file");
    map->add_flag("--ansi", options.ansi, "draw the map with terminal colours");
    map->add_flag("--histogram", options.histogram, "print the timing histogram of read and verify commands");
    map->add_option("--since", options.since, "only the journal from this board clock on (h:mm:ss.mmm)");

    // Name an unknown command plainly rather than as a missing one.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (*it == "--machine") {
            if (++it == args.rend()) break;
            continue;
        }
        if (it->rfind("-", 0) == 0) continue;
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        if (std::none_of(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == *it; })) {
            std::fprintf(stderr,
                         "cv4900-sim: unknown command '%s' (commands: init, info, track, sector, cmos, power-cycle, defects, journal, map)\n",
                         it->c_str());
            return 1;
        }
        break;
    }

    try {
        std::vector<std::string> parse_args = args;
        app.parse(parse_args);
        if (add->parsed() && byte->count() == 0 && slot->count() == 0)
            throw CLI::ValidationError("defects add", "give either --byte or --slot with --field");
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    options.json = json;

    if (app.got_subcommand("init")) return cv4900_sim::run_init(options);
    if (app.got_subcommand("info")) return cv4900_sim::run_info(options);
    if (app.got_subcommand("track")) return cv4900_sim::run_track(options);
    if (app.got_subcommand("sector")) return cv4900_sim::run_sector(options);
    if (app.got_subcommand("cmos")) return cv4900_sim::run_cmos(options);
    if (app.got_subcommand("power-cycle")) return cv4900_sim::run_power_cycle(options);
    if (app.got_subcommand("journal")) return cv4900_sim::run_journal(options);
    if (app.got_subcommand("map")) return cv4900_sim::run_map(options);
    if (defects->got_subcommand("list")) return cv4900_sim::run_defects_list(options);
    if (defects->got_subcommand("clear")) return cv4900_sim::run_defects_clear(options);
    return cv4900_sim::run_defects_add(options);
}
