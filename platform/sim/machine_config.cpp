// SPDX-License-Identifier: MIT
#include "platform/sim/machine_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

namespace sim {

namespace {

// splitmix64: a tiny generator for laying out the factory defect list.
std::uint64_t next_random(std::uint64_t& state) {
    // The state moves on by a fixed step at each call and the output is a mix of its new value, so
    // the same starting state gives the same sequence. factory_defects relies on that to lay out
    // the same list again for the same seed.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// An integer node only: toml++ would also convert a float, and its
// conversion of one past the 64-bit range is undefined behaviour.
std::optional<std::int64_t> integer_of(const toml::node& node) { return node.value_exact<std::int64_t>(); }

// The keys each section may hold; anything else is a mistake (a misspelt
// key would otherwise silently keep its default).
struct Section {
    const char* name;
    std::vector<const char*> keys;
};

// Built once, at the first call. A key that a reader below learns to take must be added here too,
// or unknown_keys refuses the file that uses it. Drive 1 keeps its defects inside its section,
// while drive 0's are the top-level [[defects]], which is why only "drive1" lists them.
const std::vector<Section>& sections() {
    static const std::vector<Section> list = {
        {"drive", {"cylinders", "heads", "rpm", "bytes_per_track", "factory_sectors"}},
        {"drive1", {"cylinders", "heads", "rpm", "bytes_per_track", "factory_sectors", "defects"}},
        {"board", {"chip", "ecc_span", "retries", "journal"}},
        {"random", {"seed"}},
        {"timing",
         {"port_access_ns", "word_transfer_ns", "seek_settle_ns", "seek_per_cylinder_ns", "reset_ns", "pace"}},
        {"faults",
         {"reset_code", "diagnostic_code", "busy_after_reset", "write_fault_heads", "track0_fault",
          "data_bus_flip_bit"}},
    };
    return list;
}

// The first four are in the order of the fields array in read_defect, which pairs names and fields
// by index, so they cannot be reordered alone. They are required; "probability" is read apart and
// may be left out.
const std::vector<const char*> DEFECT_KEYS = {"cylinder", "head", "byte", "bits", "probability"};

bool known(const std::vector<const char*>& keys, std::string_view key) {
    return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
}

// The sections and keys are all known and each section is a table.
std::string unknown_keys(const toml::table& root) {
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        // An array of tables and not a section; read_defect checks the keys of its entries.
        if (name == "defects") continue;
        auto section =
            std::find_if(sections().begin(), sections().end(), [&](const Section& s) { return name == s.name; });
        if (section == sections().end())
            return "unknown section or key '" + name +
                   "' (sections: drive, drive1, board, random, timing, faults, defects)";
        // A plain value can bear a section's name, as in `drive = 5`. Without this test the
        // readers would find no keys under it, and the optional ones would quietly keep their
        // defaults.
        const toml::table* table = node.as_table();
        if (table == nullptr) return "'" + name + "' must be a section ([" + name + "])";
        for (const auto& [inner, value] : *table)
            if (!known(section->keys, inner.str())) return "unknown key " + name + "." + std::string(inner.str());
    }
    // An empty string means no problem, here and in the readers and validators below; any other
    // text is the message for the user.
    return {};
}

// Reads section.key into `out` and returns the problem, if any. `out` changes only on success, so
// an absent key leaves the default the caller put there.
template <typename T>
std::string read_int(const toml::table& table, const char* section, const char* key, T& out) {
    const toml::node* node = table.at_path(std::string(section) + "." + key).node();
    if (node == nullptr) return {};  // absent: keep the default
    auto value = integer_of(*node);
    if (!value) return std::string(section) + "." + key + " must be an integer";
    // std::in_range compares the true values whatever the signedness: -1 is refused for an
    // unsigned field instead of wrapping to a huge number, and 5000000000 is refused for a 32-bit
    // int instead of being cut.
    if (!std::in_range<T>(*value)) return std::string(section) + "." + key + " is out of range";
    out = static_cast<T>(*value);
    return {};
}

std::string read_bool(const toml::table& table, const char* section, const char* key, bool& out) {
    const toml::node* node = table.at_path(std::string(section) + "." + key).node();
    if (node == nullptr) return {};
    // The type is tested before the value is taken, so `busy_after_reset = 1` is refused and the
    // optional read below is sure to hold a value.
    if (!node->is_boolean()) return std::string(section) + "." + key + " must be true or false";
    out = *node->value<bool>();
    return {};
}

// The seed is unsigned 64-bit, TOML integers signed: a seed above the
// signed range is written as a string of its decimal digits.
std::string read_seed(const toml::table& table, std::uint64_t& out) {
    const toml::node* node = table.at_path("random.seed").node();
    if (node == nullptr) return {};
    const char* problem = "random.seed must be a whole number from 0 to 18446744073709551615";
    // A negative number is refused here, as the cast would turn -1 into 18446744073709551615.
    if (auto v = integer_of(*node)) {
        if (*v < 0) return problem;
        out = static_cast<std::uint64_t>(*v);
        return {};
    }
    const auto text = node->value_exact<std::string>();
    // The largest seed has 20 digits, so longer text cannot be a plain one. The parse still has to
    // catch overflow: 99999999999999999999 also has 20 digits but does not fit in 64 bits.
    if (!text || text->empty() || text->size() > 20) return problem;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // For an unsigned type from_chars takes no sign and skips no blanks, and it stops at the first
    // character that is not a digit. Comparing the end refuses text such as "12x", which would
    // otherwise read as 12.
    if (ec != std::errc() || end != text->data() + text->size()) return problem;
    out = value;
    return {};
}

// A whole number or one with a fraction: `pace = 1` and `pace = 0.5`.
std::string read_number(const toml::table& table, const char* section, const char* key, double& out) {
    // Only the type is checked here; the range of the pace is left to validate_board.
    const toml::node* node = table.at_path(std::string(section) + "." + key).node();
    if (node == nullptr) return {};
    if (!node->is_floating_point() && !node->is_integer())
        return std::string(section) + "." + key + " must be a number";
    out = *node->value<double>();
    return {};
}

// Reads entry `index` of the list into `d`. Messages count from 0, so "defects[3]" is the fourth
// entry. Whether the defect lies on the drive is checked later, by validate_drive, once the
// geometry is known.
std::string read_defect(const toml::node& n, const std::string& list, std::size_t index, Defect& d) {
    const std::string name = list + "[" + std::to_string(index) + "]";
    const toml::table* t = n.as_table();
    if (t == nullptr) return name + " must be a table ([[defects]])";
    for (const auto& [key, value] : *t)
        if (!known(DEFECT_KEYS, key.str())) return "unknown key " + name + "." + std::string(key.str());
    // In step with the first four DEFECT_KEYS: entry i of one belongs to entry i of the other.
    int* fields[] = {&d.cylinder, &d.head, &d.byte, &d.bits};
    for (int i = 0; i < 4; ++i) {
        const toml::node* v = t->get(DEFECT_KEYS[static_cast<std::size_t>(i)]);
        // `v` is null for an absent key, and that alone decides between "is missing" and "must be
        // an integer". A whole number too large for an int gets the second message.
        auto number = v ? integer_of(*v) : std::nullopt;
        if (!number || !std::in_range<int>(*number))
            return name + "." + DEFECT_KEYS[static_cast<std::size_t>(i)] + (v ? " must be an integer" : " is missing");
        *fields[i] = static_cast<int>(*number);
    }
    // When absent, the probability stays what a new Defect holds.
    if (const toml::node* p = t->get("probability")) {
        if (!p->is_floating_point() && !p->is_integer()) return name + ".probability must be a number";
        d.probability = *p->value<double>();
    }
    return {};
}

// One wording for the limit, whether ListBounds meets it in the text, read_defects in the parsed
// list or validate_drive in a finished configuration.
std::string too_many_defects() {
    return "the defect list holds more than " + std::to_string(MAX_DEFECTS) + " defects, the most a machine may have";
}

// The defect list `name` ([[defects]] or [[drive1.defects]]), when there.
std::string read_defects(const toml::node* node, const std::string& name, std::vector<Defect>& out) {
    // No list is no problem: the drive then has no defects.
    if (node == nullptr) return {};
    const toml::array* list = node->as_array();
    if (list == nullptr) return name + " must be an array of tables ([[" + name + "]])";
    if (list->size() > MAX_DEFECTS) return too_many_defects();
    for (std::size_t i = 0; i < list->size(); ++i) {
        Defect d;
        if (std::string problem = read_defect((*list)[i], name, i, d); !problem.empty()) return problem;
        // Entries are added as they are read, so after a problem `out` holds the ones before it.
        // The callers fill a configuration that is dropped on failure.
        out.push_back(d);
    }
    return {};
}

// The keys of a drive's section, [drive] or [drive1], into the drive's
// fields: the first problem, or an empty string.
std::string read_drive_keys(const toml::table& table, const char* section, DriveConfig& d) {
    // These two have no default: a section that leaves out either is refused, while rpm,
    // bytes_per_track and factory_sectors may be absent.
    for (const char* key : {"cylinders", "heads"})
        if (!table.at_path(std::string(section) + "." + key)) return std::string(section) + "." + key + " is missing";
    // The five reads all run, in this order, before a result is looked at. With several bad keys
    // the first in the list is the one reported.
    const std::string reads[] = {
        read_int(table, section, "cylinders", d.cylinders),
        read_int(table, section, "heads", d.heads),
        read_int(table, section, "rpm", d.rpm),
        read_int(table, section, "bytes_per_track", d.bytes_per_track),
        read_int(table, section, "factory_sectors", d.factory_sectors),
    };
    for (const std::string& r : reads)
        if (!r.empty()) return r;
    return {};
}

// [drive1]: the second drive, with the same keys as [drive] and its own
// defect list.
std::string read_second_drive(const toml::table& table, MachineConfig& c) {
    // Filled apart and added only when its keys and defects have been read, so a failure leaves
    // `c.drives` as it was. Its range checks come later, with those of drive 0.
    DriveConfig d;
    if (std::string problem = read_drive_keys(table, "drive1", d); !problem.empty()) return problem;
    if (std::string problem = read_defects(table.at_path("drive1.defects").node(), "drive1.defects", d.defects);
        !problem.empty())
        return problem;
    c.drives.push_back(std::move(d));
    return {};
}

// The most keys and list entries a description may hold: two full defect
// lists of five keys a defect, and room for the rest.
constexpr std::size_t MAX_CONFIG_VALUES = 2 * MAX_DEFECTS * 6 + 4096;

// A key or table name as written, without blanks and quotes: near enough
// to tell the lists apart in a message.
std::string plain_name(std::string_view text) {
    // Makes differently written names equal: `[[ drive1 . "defects" ]]` gives drive1.defects, the
    // name that count compares with.
    std::string name;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '"' && c != '\'') name += c;
    return name;
}

// Counts, in one pass over the text and before it is parsed, the entries of
// every list ([[name]] tables and the elements of inline arrays, nested ones
// included) and the keys and entries of the whole file, skipping strings and
// comments; it stops at the first list or total beyond its bound, so a huge
// list costs a scan of the text and not the parser's 10 us and 1 KB an entry.
class ListBounds {
public:
    // Keeps a view and no copy, so the text must outlive the object.
    explicit ListBounds(std::string_view text) : text_(text) {}

    std::string problem() {
        while (i_ < text_.size() && problem_.empty()) step();
        return problem_;
    }

private:
    // Handles one character, or one whole comment, string or header. Each path moves `i_` forward,
    // without which the loop in problem would not end.
    void step() {
        const char c = text_[i_];
        if (c == '\n') line_start_ = i_ + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i_;
            return;
        }
        if (c == '#') {
            skip_to_line_end();
            return;
        }
        // An element is counted at its first character, before strings are skipped, so that quoted
        // elements count as well. The flag then stays down until the next comma. `[1, [2, 3]]`
        // counts four: 1, the inner array, 2 and 3. `[1, 2,]` counts two, as the ']' after the
        // last comma is no element.
        if (!open_.empty() && open_.back() == '[' && awaiting_element_ && c != ']') {
            awaiting_element_ = false;
            count(key_);
        }
        if (c == '"' || c == '\'') {
            skip_string(c);
            return;
        }
        ++i_;
        // A '[' opens a header only outside arrays and inline tables and with nothing but blanks
        // before it on its line. In `heads = [` the key stands before it, so that one falls
        // through to the switch and opens an array.
        if (open_.empty() && c == '[' && blank_before(i_ - 1)) {
            header();
            return;
        }
        switch (c) {
            case '=':
                // Only a key outside brackets names the list. An '=' inside an inline table keeps
                // the outer key, so in `defects = [{cylinder = 1}]` the entries still count as
                // "defects". Under [drive1] the same line gives "drive1.defects", the name its
                // [[drive1.defects]] form has.
                if (open_.empty())
                    key_ = table_ + (table_.empty() ? "" : ".") +
                           plain_name(text_.substr(line_start_, i_ - 1 - line_start_));
                add_value();
                break;
            case '[':
                open_.push_back('[');
                awaiting_element_ = true;
                break;
            case '{': open_.push_back('{'); break;
            case ']':
            case '}':
                // The text has not been parsed yet and may close more brackets than it opens;
                // popping an empty stack would be undefined. The parser reports such text
                // afterwards.
                if (!open_.empty()) open_.pop_back();
                awaiting_element_ = false;
                break;
            // A comma announces an element only when the innermost bracket is an array; in an
            // inline table it separates keys, which are counted at their '='.
            case ',': awaiting_element_ = !open_.empty() && open_.back() == '['; break;
            default: break;
        }
    }

    bool blank_before(std::size_t at) const {
        for (std::size_t k = line_start_; k < at; ++k)
            if (text_[k] != ' ' && text_[k] != '\t') return false;
        return true;
    }

    // [table] or [[list]], the '[' before `i_` already read.
    void header() {
        // A second '[' makes it a list, of which each such header is one entry. For [[defects]]
        // the search stops at the first ']' and the position moves on by two, past both; for
        // [drive] by one. Without a closing bracket the name runs to the end of the text, and the
        // bounds keep `i_` within it.
        const bool list = i_ < text_.size() && text_[i_] == '[';
        if (list) ++i_;
        const std::size_t end = std::min(text_.find(']', i_), text_.size());
        const std::string name = plain_name(text_.substr(i_, end - i_));
        i_ = std::min(end + (list ? 2 : 1), text_.size());
        table_ = name;
        if (list) count(name);
    }

    // Stops on the newline and does not take it, so that step sees it and moves `line_start_`.
    void skip_to_line_end() {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
    }

    // A string from its opening quote: basic ("...", escapes) or literal
    // ('...'), each also multi-line in triples.
    void skip_string(char quote) {
        // An empty string "" is not taken for a triple, since a third quote must follow. It is
        // then opened by its first quote and closed by its second.
        const bool triple = text_.compare(i_, 3, std::string(3, quote)) == 0;
        i_ += triple ? 3 : 1;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (quote == '"' && c == '\\') {
                // Passes the backslash with the character after it, so an escaped quote does not
                // end the string. This may step beyond the end of the text, which the loop
                // conditions allow for. Literal strings have no escapes, hence the test of the
                // quote.
                i_ += 2;
                continue;
            }
            // A one-line string left open ends with its line. The newline is left for step, so the
            // scan goes on with the next line and the parser reports the damage.
            if (c == '\n' && !triple) return;
            if (c == '\n') line_start_ = i_ + 1;
            if (c == quote && (!triple || text_.compare(i_, 3, std::string(3, quote)) == 0)) {
                i_ += triple ? 3 : 1;
                return;
            }
            ++i_;
        }
    }

    // An entry counts towards the total and towards its own list, so a [[defects]] table with five
    // keys adds six to the total. Exactly MAX_DEFECTS entries pass and the next one is the
    // problem. A problem already set is kept, so the first one found is reported.
    void count(const std::string& list) {
        add_value();
        if (++entries_[list] <= MAX_DEFECTS || !problem_.empty()) return;
        if (list == "defects")
            problem_ = too_many_defects();
        else if (list == "drive1.defects")
            problem_ = "drive1: " + too_many_defects();
        else
            problem_ = "the list " + list + " holds more than " + std::to_string(MAX_DEFECTS) +
                       " entries, more than any list of a machine";
    }

    void add_value() {
        if (++values_ > MAX_CONFIG_VALUES && problem_.empty())
            problem_ = "it holds more than " + std::to_string(MAX_CONFIG_VALUES) +
                       " keys and list entries, more than a machine's description can";
    }

    std::string_view text_;
    std::size_t i_ = 0;
    // Where the current line begins; the key before an '=' and the test for a header are both
    // taken from here.
    std::size_t line_start_ = 0;
    std::string table_;  // the [table] or [[list]] the lines below belong to
    std::string key_;    // the key whose value is being read
    // Used as a stack of '[' and '{', the innermost last. Empty means the scan is at the level of
    // keys and headers.
    std::string open_;   // the arrays and inline tables open around the text
    // True from a '[' or a comma directly inside an array until the next element begins.
    bool awaiting_element_ = false;
    std::size_t values_ = 0;
    // Entries so far by the list's full name, which adds up the [[name]] tables spread over the
    // file.
    std::map<std::string, std::size_t> entries_;
    std::string problem_;
};

}  // namespace

// The list depends only on the arguments. `bytes_per_track` must be above 0 for a drive of 1500
// tracks or more, as it is a divisor below; a smaller drive gets no defects and does not reach the
// division.
std::vector<Defect> factory_defects(int cylinders, int heads, int bytes_per_track, std::uint64_t seed) {
    std::vector<Defect> list;
    std::uint64_t state = seed ^ 0xC4900ULL;
    // About one hard flaw per 1500 tracks and one intermittent flaw per
    // 3000 (a few of each on the default drive, none on a drive of a few
    // tracks); hard flaws mix short (correctable) and long (uncorrectable)
    // ones, intermittent ones are short and weak.
    const long tracks = static_cast<long>(cylinders) * heads;
    // Both divisions round down: 4500 tracks give 3 hard flaws and 1 weak one, 1499 give none.
    const int hard = static_cast<int>(tracks / 1500);
    const int weak = static_cast<int>(tracks / 3000);
    for (int i = 0; i < hard + weak; ++i) {
        Defect d;
        // The draws are taken in a fixed order: cylinder, head, byte, and for a weak flaw its
        // length. One more draw, or another order, would change the flaws that a given seed
        // produces.
        d.cylinder = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(cylinders));
        d.head = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(heads));
        d.byte = static_cast<int>(next_random(state) % static_cast<std::uint64_t>(bytes_per_track));
        if (i < hard) {
            static constexpr int HARD_BITS[] = {3, 24, 60, 4, 200, 9};
            // The lengths are taken in turn, not drawn: the first three hard flaws have 3, 24 and
            // 60 bits, and the seventh has 3 again.
            d.bits = HARD_BITS[i % 6];
            d.probability = 1.0;
        } else {
            // 2 to 4 bits.
            d.bits = 2 + static_cast<int>(next_random(state) % 3);
            static constexpr double WEAK[] = {0.3, 0.1, 0.5};
            // `i - hard` numbers the weak flaws from 0, so the first one gets 0.3 however many
            // hard ones came before.
            d.probability = WEAK[(i - hard) % 3];
        }
        list.push_back(d);
    }
    return list;
}

namespace {

// Zero stands for unpaced and is valid although it lies outside the range. A NaN fails every
// comparison and so is refused.
bool pace_is_valid(double pace) { return pace == 0 || (pace >= MIN_PACE && pace <= MAX_PACE); }

}  // namespace

// Takes a pace given as text. `pace` is written only on success; on false it keeps its value.
bool parse_pace(std::string_view text, double& pace) {
    // Plain decimal digits with at most one point: no sign, exponent,
    // blanks, "inf" or "nan".
    if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The text must be used up to its end and the value must be in range. "0.0" passes as 0, the
    // unpaced setting.
    if (ec != std::errc() || end != text.data() + text.size() || !pace_is_valid(value)) return false;
    pace = value;
    return true;
}

// Six decimals without their trailing zeros: 0.5 is printed as "0.500000" and becomes "0.5", 10
// goes from "10.000000" over "10." to "10". The decimal point stops the trimming, so the zero of
// 10 itself stays.
std::string pace_number(double pace) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", pace);
    std::string number = text;
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
    return number;
}

std::string pace_text(double pace) {
    if (pace == 0) return "as fast as the host can";
    if (pace == 1) return "the drive's own speed";
    return "drive time at " + pace_number(pace) + " times wall time";
}

MachineConfig default_machine_config() {
    MachineConfig config;
    DriveConfig& drive = config.drives[0];
    // Laid out from the geometry and seed the configuration has at this moment. Code that changes
    // either afterwards keeps these defects unless it calls factory_defects again.
    drive.defects = factory_defects(drive.cylinders, drive.heads, drive.bytes_per_track, config.seed);
    return config;
}

// The setting belongs to drive 0 alone; another drive gets the empty list. That list is static
// because a reference is returned. For drive 0 the reference points into `config` and lasts no
// longer than it.
const std::vector<int>& write_fault_heads(const MachineConfig& config, int drive) {
    static const std::vector<int> none;
    return drive == 0 ? config.faults.write_fault_heads : none;
}

namespace {

// The keys of the board, which serve both drives: [board], [timing] and
// [faults] but the write-fault heads.
std::string validate_board(const MachineConfig& c) {
    // Checks stop at the first problem, so the order here decides which of several is reported.
    if (c.chip != CHIP_8430 && c.chip != CHIP_8450) return "board.chip must be 8430 or 8450";
    if (c.ecc_span != 5 && c.ecc_span != 11) return "board.ecc_span must be 5 or 11";
    if (c.retries < 0 || c.retries > 255) return "board.retries must be 0 to 255";
    if (c.journal > MAX_JOURNAL_RECORDS) return "board.journal must be 0 to 100000000";
    // Bounds that keep every busy phase within seconds and the clock far
    // from overflowing.
    if (c.timing.port_access_ns == 0 || c.timing.port_access_ns > 1000000)
        return "timing.port_access_ns must be 1 to 1000000";
    // Unlike the port access time, this one and the other times below may be 0.
    if (c.timing.word_transfer_ns > 1000000) return "timing.word_transfer_ns must be at most 1000000";
    if (c.timing.seek_settle_ns > 1000000000) return "timing.seek_settle_ns must be at most 1000000000";
    if (c.timing.seek_per_cylinder_ns > 1000000) return "timing.seek_per_cylinder_ns must be at most 1000000";
    if (c.timing.reset_ns > 1000000000) return "timing.reset_ns must be at most 1000000000";
    if (!pace_is_valid(c.timing.pace)) return std::string("timing.pace must be ") + PACE_RANGE;
    if (c.faults.reset_code < 0 || c.faults.reset_code > 255) return "faults.reset_code must be 0 to 255";
    if (c.faults.diagnostic_code < 0 || c.faults.diagnostic_code > 255)
        return "faults.diagnostic_code must be 0 to 255";
    if (c.faults.data_bus_flip_bit < -1 || c.faults.data_bus_flip_bit > 15)
        return "faults.data_bus_flip_bit must be -1 to 15";
    return {};
}

// The keys of one drive: its geometry, its write-fault heads and its defects.
std::string validate_drive(const DriveConfig& c, const std::vector<int>& write_fault_heads) {
    // Returning the buffer copies it into the std::string result, so it may be local.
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
    // Relies on `heads` having been checked above. Head numbers start at 0, so a drive of 4 heads
    // takes 0 to 3.
    for (int h : write_fault_heads)
        if (h < 0 || h >= c.heads) return "faults.write_fault_heads holds a head the drive does not have";
    // Checked again although the readers do so, because a configuration can also be built in code
    // and reach validation without having been text.
    if (c.defects.size() > MAX_DEFECTS) return too_many_defects();
    for (const Defect& d : c.defects) {
        if (d.cylinder < 0 || d.cylinder >= c.cylinders || d.head < 0 || d.head >= c.heads)
            return "a defect lies outside the drive";
        if (d.byte < 0 || d.byte >= c.bytes_per_track) return "a defect's byte lies outside the track";
        // At most one whole track: 80000 bits on a track of 10000 bytes. The largest track gives
        // 524280, well within an int.
        if (d.bits < 1 || d.bits > 8 * c.bytes_per_track) return "a defect's length in bits is out of range";
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(d.probability > 0.0 && d.probability <= 1.0))
            return "a defect's probability must be above 0 and at most 1";
    }
    return {};
}

}  // namespace

// The board's problems are named by their own section; those of drive 1's
// geometry and defects under "drive1:".
std::string validate_machine_config(const MachineConfig& c) {
    // Comes first, since the checks below index the drives.
    if (c.drives.empty() || c.drives.size() > MAX_DRIVES) return "the board takes one or two drives";
    if (std::string problem = validate_board(c); !problem.empty()) return problem;
    for (int drive = 0; drive < drive_count(c); ++drive) {
        std::string problem = validate_drive(c.drives[static_cast<std::size_t>(drive)], write_fault_heads(c, drive));
        // Drive 0's problems carry no prefix, the second drive's read like "drive1: rpm must be
        // 600 to 10000".
        if (!problem.empty()) return drive == 0 ? problem : "drive" + std::to_string(drive) + ": " + problem;
    }
    return {};
}

// Turns the text into a checked configuration. The cheap bounds on size and entries come before
// the parser, then the keys are read into a local configuration, which replaces `config` only when
// everything has passed. On failure `config` is untouched and `error` starts with `path`, which is
// used only in messages.
bool parse_machine_config(const std::string& text, const std::string& path, MachineConfig& config, std::string& error) {
    if (text.size() > MAX_CONFIG_BYTES) {
        error = path + " holds more than " + std::to_string(MAX_CONFIG_BYTES) + " bytes, the most it may; refused";
        return false;
    }
    if (std::string problem = ListBounds(text).problem(); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        std::ostringstream message;
        message << path << " is damaged: " << e.description() << " (line " << e.source().begin.line << ")";
        error = message.str();
        return false;
    }
    // A file of nothing but comments also ends here, as it parses to a table without keys.
    if (table.empty()) {
        error = path + " is empty: it describes no machine";
        return false;
    }
    // Starts from the defaults, which stay for the optional keys that are absent.
    MachineConfig c;
    // Done before any reading: a misspelt key is then reported by its name, and the readers can
    // count on the sections being tables.
    std::string problem = unknown_keys(table);
    if (problem.empty()) problem = read_drive_keys(table, "drive", c.drives[0]);
    // All of these run even after an earlier problem. That does no harm, as they write only to
    // `c`, and the loop below keeps the first problem in the order of the list.
    const std::string reads[] = {
        read_int(table, "board", "chip", c.chip),
        read_int(table, "board", "ecc_span", c.ecc_span),
        read_int(table, "board", "retries", c.retries),
        read_int(table, "board", "journal", c.journal),
        read_seed(table, c.seed),
        read_int(table, "timing", "port_access_ns", c.timing.port_access_ns),
        read_int(table, "timing", "word_transfer_ns", c.timing.word_transfer_ns),
        read_int(table, "timing", "seek_settle_ns", c.timing.seek_settle_ns),
        read_int(table, "timing", "seek_per_cylinder_ns", c.timing.seek_per_cylinder_ns),
        read_int(table, "timing", "reset_ns", c.timing.reset_ns),
        read_number(table, "timing", "pace", c.timing.pace),
        read_int(table, "faults", "reset_code", c.faults.reset_code),
        read_int(table, "faults", "diagnostic_code", c.faults.diagnostic_code),
        read_bool(table, "faults", "busy_after_reset", c.faults.busy_after_reset),
        read_bool(table, "faults", "track0_fault", c.faults.track0_fault),
        read_int(table, "faults", "data_bus_flip_bit", c.faults.data_bus_flip_bit),
    };
    for (const std::string& r : reads)
        if (problem.empty()) problem = r;
    if (const toml::node* node = table.at_path("faults.write_fault_heads").node(); node && problem.empty()) {
        const toml::array* heads = node->as_array();
        if (heads == nullptr) problem = "faults.write_fault_heads must be a list of head numbers, like [0, 2]";
        // The null test covers a value that is no list, whose problem is already set. Whether
        // drive 0 has these heads is checked by validate_drive.
        for (std::size_t i = 0; heads != nullptr && i < heads->size() && problem.empty(); ++i) {
            auto v = integer_of((*heads)[i]);
            if (!v || !std::in_range<int>(*v))
                problem = "faults.write_fault_heads must list head numbers";
            else
                c.faults.write_fault_heads.push_back(static_cast<int>(*v));
        }
    }
    if (problem.empty()) problem = read_defects(table.get("defects"), "defects", c.drives[0].defects);
    // The presence of the section is what gives the machine a second drive; without it `c.drives`
    // is left as it is.
    if (problem.empty() && table.contains("drive1")) problem = read_second_drive(table, c);
    // Last, because the checks compare keys with one another, such as the defects with the
    // geometry, and need them all read.
    if (problem.empty()) problem = validate_machine_config(c);
    if (!problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    config = std::move(c);
    return true;
}

bool load_machine_config(const std::string& path, MachineConfig& config, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // For an empty file this marks `text` as failed and not `in`, so the test below catches a file
    // that cannot be opened, while an empty one goes on to the parser's own message.
    text << in.rdbuf();
    if (!in) {
        error = path + " cannot be read";
        return false;
    }
    return parse_machine_config(text.str(), path, config, error);
}

namespace {

// The key names must match DEFECT_KEYS, or the text written would be refused when it is read back.
toml::array defect_array(const std::vector<Defect>& list) {
    toml::array defects;
    for (const Defect& d : list) {
        defects.push_back(toml::table{{"cylinder", d.cylinder},
                                      {"head", d.head},
                                      {"byte", d.byte},
                                      {"bits", d.bits},
                                      {"probability", d.probability}});
    }
    return defects;
}

// The keys of a drive's section, as read_drive_keys reads them.
toml::table drive_keys(const DriveConfig& d) {
    return toml::table{{"cylinders", d.cylinders},
                       {"heads", d.heads},
                       {"rpm", d.rpm},
                       {"bytes_per_track", d.bytes_per_track},
                       {"factory_sectors", d.factory_sectors}};
}

}  // namespace

// The reverse of parse_machine_config: what is written here must be readable there. The text is
// built from the configuration alone, so comments someone added to an earlier file are not carried
// over.
std::string machine_config_text(const MachineConfig& c) {
    // TOML integers are signed 64-bit, so the other integer types are converted to that one first.
    auto i64 = [](auto v) { return static_cast<std::int64_t>(v); };
    const toml::table drive = drive_keys(c.drives[0]);
    toml::table board{{"chip", c.chip}, {"ecc_span", c.ecc_span}, {"retries", c.retries}, {"journal", i64(c.journal)}};
    toml::table random;
    // A seed up to 9223372036854775807 is written as an integer, a larger one as a string of
    // digits; read_seed takes both.
    if (std::in_range<std::int64_t>(c.seed))
        random.insert("seed", i64(c.seed));
    else
        random.insert("seed", std::to_string(c.seed));
    toml::table timing{{"port_access_ns", i64(c.timing.port_access_ns)},
                       {"word_transfer_ns", i64(c.timing.word_transfer_ns)},
                       {"seek_settle_ns", i64(c.timing.seek_settle_ns)},
                       {"seek_per_cylinder_ns", i64(c.timing.seek_per_cylinder_ns)},
                       {"reset_ns", i64(c.timing.reset_ns)}};
    // Written only when set: the description of a machine that runs as fast
    // as it can holds no pace key.
    if (c.timing.pace != 0) {
        // A whole pace is written without a fraction, 2.0 as `pace = 2`, and read_number takes
        // either form.
        if (c.timing.pace == std::floor(c.timing.pace))
            timing.insert("pace", i64(c.timing.pace));
        else
            timing.insert("pace", c.timing.pace);
    }
    toml::array fault_heads;
    for (int h : c.faults.write_fault_heads) fault_heads.push_back(h);
    toml::table faults{{"reset_code", c.faults.reset_code},
                       {"diagnostic_code", c.faults.diagnostic_code},
                       {"busy_after_reset", c.faults.busy_after_reset},
                       {"write_fault_heads", fault_heads},
                       {"track0_fault", c.faults.track0_fault},
                       {"data_bus_flip_bit", c.faults.data_bus_flip_bit}};
    const toml::array defects = defect_array(c.drives[0].defects);
    // The order given here does not shape the file, because a toml++ table keeps its keys sorted.
    // Drive 0's defects go to the top level, where the parser looks for them.
    toml::table root{{"drive", drive},   {"board", board},   {"random", random},
                     {"timing", timing}, {"faults", faults}, {"defects", defects}};
    // Written only for a machine with two drives, since the mere section would add a drive on
    // reading. Its defects go inside it, unlike those of drive 0.
    if (drive_count(c) > 1) {
        toml::table second = drive_keys(c.drives[1]);
        second.insert("defects", defect_array(c.drives[1].defects));
        root.insert("drive1", second);
    }

    std::ostringstream text;
    text << "# CV4900-KAS simulated machine: the hardware as built.\n\n" << root << "\n";
    return text.str();
}

}  // namespace sim
