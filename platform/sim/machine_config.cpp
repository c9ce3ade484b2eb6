#include "platform/sim/machine_config.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <filesystem>
#include <optional>
#include <utility>

#include <toml++/toml.h>

namespace sim {

namespace {

// splitmix64: a tiny generator for laying out the factory defect list.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// An integer node only: toml++ would also convert a float, and its
// conversion of one past the 64-bit range is undefined behaviour.
std::optional<std::int64_t> integer_of(const toml::node& node) { return node.value_exact<std::int64_t>(); }

template <typename T>
bool read_int(const toml::table& table, const char* section, const char* key, T& out, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + key).node();
    if (node == nullptr) return true;  // absent: keep the default
    auto value = integer_of(*node);
    if (!value) {
        error = std::string("machine.toml: ") + section + "." + key + " must be an integer";
        return false;
    }
    if (!std::in_range<T>(*value)) {
        error = std::string("machine.toml: ") + section + "." + key + " is out of range";
        return false;
    }
    out = static_cast<T>(*value);
    return true;
}

bool read_bool(const toml::table& table, const char* section, const char* key, bool& out, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + key).node();
    if (node == nullptr) return true;
    auto value = node->value<bool>();
    if (!value) {
        error = std::string("machine.toml: ") + section + "." + key + " must be true or false";
        return false;
    }
    out = *value;
    return true;
}

}  // namespace

std::vector<Defect> factory_defects(int cylinders, int heads, int bytes_per_track, std::uint64_t seed) {
    std::vector<Defect> list;
    std::uint64_t state = seed ^ 0xC4900ULL;
    // About one hard flaw per 1500 tracks and one intermittent flaw per
    // 3000 (a few of each on the default drive, none on a drive of a few
    // tracks); hard flaws mix short (correctable) and long (uncorrectable)
    // ones, intermittent ones are short and weak.
    const long tracks = static_cast<long>(cylinders) * heads;
    const int hard = static_cast<int>(tracks / 1500);
    const int weak = static_cast<int>(tracks / 3000);
    for (int i = 0; i < hard + weak; ++i) {
        Defect d;
        d.cylinder = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(cylinders));
        d.head = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(heads));
        d.byte = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(bytes_per_track));
        if (i < hard) {
            static constexpr int HARD_BITS[] = {3, 24, 60, 4, 200, 9};
            d.bits = HARD_BITS[i % 6];
            d.probability = 1.0;
        } else {
            d.bits = 2 + static_cast<int>(next_random(state) % 3);
            static constexpr double WEAK[] = {0.3, 0.1, 0.5};
            d.probability = WEAK[(i - hard) % 3];
        }
        list.push_back(d);
    }
    return list;
}

MachineConfig default_machine_config() {
    MachineConfig config;
    config.defects = factory_defects(config.cylinders, config.heads, config.bytes_per_track, config.seed);
    return config;
}

std::string validate_machine_config(const MachineConfig& c) {
    char text[160];
    if (c.cylinders < 1 || c.cylinders > MAX_CYLINDERS) {
        std::snprintf(text, sizeof text, "cylinders must be 1 to %d (is %d)", MAX_CYLINDERS, c.cylinders);
        return text;
    }
    if (c.heads < 1 || c.heads > MAX_HEADS) {
        std::snprintf(text, sizeof text, "heads must be 1 to %d (is %d)", MAX_HEADS, c.heads);
        return text;
    }
    if (c.rpm < 600 || c.rpm > 10000) return "rpm must be 600 to 10000";
    if (c.bytes_per_track < 1000 || c.bytes_per_track > 65535) return "bytes_per_track must be 1000 to 65535";
    if (c.factory_sectors < 0 || c.factory_sectors > MAX_SLOTS) return "factory_sectors must be 0 to 36";
    if (c.chip != CHIP_8430 && c.chip != CHIP_8450) return "chip must be 8430 or 8450";
    if (c.ecc_span != 5 && c.ecc_span != 11) return "ecc_span must be 5 or 11";
    if (c.retries < 0 || c.retries > 255) return "retries must be 0 to 255";
    if (c.journal > MAX_JOURNAL_RECORDS) return "journal must be 0 to 100000000";
    // Bounds that keep every busy phase within seconds and the clock far
    // from overflowing.
    if (c.timing.port_access_ns == 0 || c.timing.port_access_ns > 1000000) return "timing.port_access_ns must be 1 to 1000000";
    if (c.timing.word_transfer_ns > 1000000) return "timing.word_transfer_ns must be at most 1000000";
    if (c.timing.seek_settle_ns > 1000000000) return "timing.seek_settle_ns must be at most 1000000000";
    if (c.timing.seek_per_cylinder_ns > 1000000) return "timing.seek_per_cylinder_ns must be at most 1000000";
    if (c.timing.reset_ns > 1000000000) return "timing.reset_ns must be at most 1000000000";
    if (c.faults.reset_code < 0 || c.faults.reset_code > 255) return "faults.reset_code must be 0 to 255";
    if (c.faults.diagnostic_code < 0 || c.faults.diagnostic_code > 255) return "faults.diagnostic_code must be 0 to 255";
    if (c.faults.data_bus_flip_bit < -1 || c.faults.data_bus_flip_bit > 15) return "faults.data_bus_flip_bit must be -1 to 15";
    for (int h : c.faults.write_fault_heads)
        if (h < 0 || h >= c.heads) return "faults.write_fault_heads holds a head the drive does not have";
    for (const Defect& d : c.defects) {
        if (d.cylinder < 0 || d.cylinder >= c.cylinders || d.head < 0 || d.head >= c.heads)
            return "a defect lies outside the drive";
        if (d.byte < 0 || d.byte >= c.bytes_per_track) return "a defect's byte lies outside the track";
        if (d.bits < 1 || d.bits > 8 * c.bytes_per_track) return "a defect's length in bits is out of range";
        if (!(d.probability > 0.0 && d.probability <= 1.0)) return "a defect's probability must be above 0 and at most 1";
    }
    return {};
}

bool load_machine_config(const std::string& path, MachineConfig& config, std::string& error) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        std::ostringstream text;
        text << path << " is damaged: " << e.description() << " (line " << e.source().begin.line << ")";
        error = text.str();
        return false;
    } catch (const std::exception& e) {
        error = path + " cannot be read: " + e.what();
        return false;
    }
    MachineConfig c;
    c.defects.clear();
    if (!read_int(table, "drive", "cylinders", c.cylinders, error) ||
        !read_int(table, "drive", "heads", c.heads, error) ||
        !read_int(table, "drive", "rpm", c.rpm, error) ||
        !read_int(table, "drive", "bytes_per_track", c.bytes_per_track, error) ||
        !read_int(table, "drive", "factory_sectors", c.factory_sectors, error) ||
        !read_int(table, "board", "chip", c.chip, error) ||
        !read_int(table, "board", "ecc_span", c.ecc_span, error) ||
        !read_int(table, "board", "retries", c.retries, error) ||
        !read_int(table, "board", "journal", c.journal, error) ||
        !read_int(table, "random", "seed", c.seed, error) ||
        !read_int(table, "timing", "port_access_ns", c.timing.port_access_ns, error) ||
        !read_int(table, "timing", "word_transfer_ns", c.timing.word_transfer_ns, error) ||
        !read_int(table, "timing", "seek_settle_ns", c.timing.seek_settle_ns, error) ||
        !read_int(table, "timing", "seek_per_cylinder_ns", c.timing.seek_per_cylinder_ns, error) ||
        !read_int(table, "timing", "reset_ns", c.timing.reset_ns, error) ||
        !read_int(table, "faults", "reset_code", c.faults.reset_code, error) ||
        !read_int(table, "faults", "diagnostic_code", c.faults.diagnostic_code, error) ||
        !read_bool(table, "faults", "busy_after_reset", c.faults.busy_after_reset, error) ||
        !read_bool(table, "faults", "track0_fault", c.faults.track0_fault, error) ||
        !read_int(table, "faults", "data_bus_flip_bit", c.faults.data_bus_flip_bit, error)) {
        error = path + ": " + error.substr(std::string("machine.toml: ").size());
        return false;
    }
    if (const toml::array* heads = table.at_path("faults.write_fault_heads").as_array()) {
        for (const toml::node& n : *heads) {
            auto v = integer_of(n);
            if (!v || !std::in_range<int>(*v)) {
                error = path + ": faults.write_fault_heads must list head numbers";
                return false;
            }
            c.faults.write_fault_heads.push_back(static_cast<int>(*v));
        }
    }
    if (const toml::node* node = table.get("defects")) {
        const toml::array* list = node->as_array();
        if (list == nullptr) {
            error = path + ": defects must be an array of tables";
            return false;
        }
        for (const toml::node& n : *list) {
            const toml::table* t = n.as_table();
            auto field = [t](const char* name) -> std::optional<std::int64_t> {
                const toml::node* n = t ? t->get(name) : nullptr;
                auto v = n ? integer_of(*n) : std::nullopt;
                return v && std::in_range<int>(*v) ? v : std::nullopt;
            };
            auto cyl = field("cylinder");
            auto head = field("head");
            auto byte = field("byte");
            auto bits = field("bits");
            if (!cyl || !head || !byte || !bits) {
                error = path + ": each defect needs integer cylinder, head, byte and bits";
                return false;
            }
            Defect d;
            d.cylinder = static_cast<int>(*cyl);
            d.head = static_cast<int>(*head);
            d.byte = static_cast<int>(*byte);
            d.bits = static_cast<int>(*bits);
            d.probability = (*t)["probability"].value_or(1.0);
            c.defects.push_back(d);
        }
    }
    std::string problem = validate_machine_config(c);
    if (!problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    config = std::move(c);
    return true;
}

bool save_machine_config(const std::string& path, const MachineConfig& c, std::string& error) {
    auto i64 = [](auto v) { return static_cast<std::int64_t>(v); };
    toml::table drive{{"cylinders", c.cylinders},
                      {"heads", c.heads},
                      {"rpm", c.rpm},
                      {"bytes_per_track", c.bytes_per_track},
                      {"factory_sectors", c.factory_sectors}};
    toml::table board{{"chip", c.chip}, {"ecc_span", c.ecc_span}, {"retries", c.retries}, {"journal", i64(c.journal)}};
    toml::table random{{"seed", i64(c.seed)}};
    toml::table timing{{"port_access_ns", i64(c.timing.port_access_ns)},
                       {"word_transfer_ns", i64(c.timing.word_transfer_ns)},
                       {"seek_settle_ns", i64(c.timing.seek_settle_ns)},
                       {"seek_per_cylinder_ns", i64(c.timing.seek_per_cylinder_ns)},
                       {"reset_ns", i64(c.timing.reset_ns)}};
    toml::array fault_heads;
    for (int h : c.faults.write_fault_heads) fault_heads.push_back(h);
    toml::table faults{{"reset_code", c.faults.reset_code},
                       {"diagnostic_code", c.faults.diagnostic_code},
                       {"busy_after_reset", c.faults.busy_after_reset},
                       {"write_fault_heads", fault_heads},
                       {"track0_fault", c.faults.track0_fault},
                       {"data_bus_flip_bit", c.faults.data_bus_flip_bit}};
    toml::array defects;
    for (const Defect& d : c.defects) {
        defects.push_back(toml::table{{"cylinder", d.cylinder},
                                      {"head", d.head},
                                      {"byte", d.byte},
                                      {"bits", d.bits},
                                      {"probability", d.probability}});
    }
    toml::table root{{"drive", drive}, {"board", board}, {"random", random},
                     {"timing", timing}, {"faults", faults}, {"defects", defects}};

    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# CV4900-KAS simulated machine: the hardware as built.\n\n" << root << "\n";
        out.flush();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace sim
