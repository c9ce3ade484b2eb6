// SPDX-License-Identifier: MIT
#include "platform/native/ioports.h"

#include <cctype>
#include <charconv>

namespace native {
namespace {

// Succeeds only if the whole text is hex digits that fit in `unsigned`: from_chars takes no
// leading blank or 0x prefix, and the end check rejects leftovers such as the blank in "01f0 ".
bool parse_hex(std::string_view text, unsigned& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

bool is_hex_digits(std::string_view text, std::size_t count) {
    if (text.size() != count) return false;
    // The cast keeps a byte above 0x7F from reaching isxdigit as a negative value, which is
    // undefined.
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "0000:00:01.1": the PCI core reserving a device's ranges in its own name.
bool is_pci_device_address(std::string_view name) {
    // The length test comes first because the fixed positions after it, up to name[11], rely on
    // it.
    return name.size() == 12 && is_hex_digits(name.substr(0, 4), 4) && name[4] == ':' &&
           is_hex_digits(name.substr(5, 2), 2) && name[7] == ':' && is_hex_digits(name.substr(8, 2), 2) &&
           name[10] == '.' && name[11] >= '0' && name[11] <= '7';
}

// Ranges that describe the hardware rather than a driver's claim.
bool describes_hardware(std::string_view name) {
    return name.starts_with("PCI Bus ") || name == "PCI conf1" || name == "PCI IO" || is_pci_device_address(name);
}

}  // namespace

std::vector<IoportsEntry> parse_ioports(std::string_view text, std::string* first_unreadable) {
    std::vector<IoportsEntry> entries;
    bool unreadable_seen = false;
    auto skip = [&](std::string_view line) {
        if (first_unreadable != nullptr && !unreadable_seen) {
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            *first_unreadable = std::string(line);
        }
        unreadable_seen = true;
    };
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline must empty the text here: npos + 1 wraps to 0, so substr
        // would return the same text and the loop would never end.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

        std::size_t indent = line.find_first_not_of(" \r");
        if (indent == std::string_view::npos) continue;
        std::size_t dash = line.find('-', indent);
        std::size_t colon = line.find(" : ", indent);
        // A dash after the colon belongs to the name, not to a range; letting it through would
        // make colon - dash - 1 below wrap around.
        if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) {
            skip(line);
            continue;
        }

        IoportsEntry entry;
        std::string_view last_text = line.substr(dash + 1, colon - dash - 1);
        if (!parse_hex(line.substr(indent, dash - indent), entry.first) || !parse_hex(last_text, entry.last) ||
            entry.last < entry.first) {
            skip(line);
            continue;
        }
        entry.depth = static_cast<int>(indent / 2);
        std::string_view name = line.substr(colon + 3);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.remove_suffix(1);
        entry.name = std::string(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

OwnershipCheck check_port_owners(std::string_view ioports_text, unsigned first, unsigned last) {
    std::string unreadable_line;
    std::vector<IoportsEntry> entries = parse_ioports(ioports_text, &unreadable_line);
    OwnershipCheck check;

    // A skipped line is never blank, so an empty `unreadable_line` means that every line with
    // content was parsed. One bad line rejects the whole text, since it might have named a
    // claimant.
    if (entries.empty() || !unreadable_line.empty()) {
        check.ownership = PortOwnership::Unreadable;
        check.driver = unreadable_line;
        return check;
    }

    // This must come before the overlap test: hidden ranges of 0-0 would miss 0x1F0-0x1F7 and the
    // ports would look free.
    bool all_zero = !entries.empty();
    for (const auto& e : entries) all_zero = all_zero && e.first == 0 && e.last == 0;
    if (all_zero) {
        check.ownership = PortOwnership::AddressesHidden;
        return check;
    }

    for (const IoportsEntry& e : entries) {
        // Both ends are inclusive, so sharing a single port counts. Passing over "0000-0cf7 : PCI
        // Bus 0000:00" does not hide "01f0-01f7 : ata_piix" nested in it, which is an entry of its
        // own.
        if (e.last < first || e.first > last || describes_hardware(e.name)) continue;
        check.ownership = PortOwnership::HeldByDriver;
        check.driver = e.name;
        check.first = e.first;
        check.last = e.last;
        return check;
    }
    return check;
}

}  // namespace native
