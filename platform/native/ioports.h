// SPDX-License-Identifier: MIT
// Who holds which I/O ports, from the text of /proc/ioports. Kept apart from
// the port access so the decision can be tested from sample texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace native {

// One line of /proc/ioports: "  01f0-01f7 : ata_piix" (two blanks of indent
// per level of nesting inside the entry above).
struct IoportsEntry {
    unsigned first = 0;
    unsigned last = 0;
    int depth = 0;
    std::string name;
};

// The entries in file order; lines that are not "first-last : name" are
// skipped, and the first of them (without its line end) is kept in
// `first_unreadable` when one is given.
std::vector<IoportsEntry> parse_ioports(std::string_view text, std::string* first_unreadable = nullptr);

enum class PortOwnership {
    Free,             // no driver claims a port of the range
    HeldByDriver,     // a driver claims one (see `driver`)
    AddressesHidden,  // the kernel shows every range as 0000-0000 to this process
    Unreadable,       // the text is empty or has a line that is not a range (see `driver`)
};

struct OwnershipCheck {
    PortOwnership ownership = PortOwnership::Free;
    std::string driver;  // for HeldByDriver: the claimant's name; for Unreadable: the line
    unsigned first = 0;  // and the range it claims
    unsigned last = 0;
};

// Whether a kernel driver holds any port from `first` to `last`. Ranges
// that only describe the hardware (a PCI bus window, a PCI device's legacy
// ranges before a driver binds to them) do not count as held; the entries
// nested in them do. A text that is empty or not all ranges cannot show
// that no driver holds the ports, so it counts as Unreadable, never Free.
OwnershipCheck check_port_owners(std::string_view ioports_text, unsigned first, unsigned last);

}  // namespace native
