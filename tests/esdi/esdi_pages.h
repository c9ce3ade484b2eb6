// SPDX-License-Identifier: MIT
// The pages the three ESDI utilities show on a new machine of 4 cylinders
// and 9 heads: each one's menu, and what its choices put under it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/esdi/esdi_run.h"

namespace esdi_test {

// `menu` with `echo` after its last row (the choice typed at its prompt)
// and the rows that follow it.
inline Page menu_echoing(const std::vector<std::string>& menu, const std::string& echo,
                         const std::vector<std::string>& rows) {
    std::vector<std::string> all = menu;
    all.back() += echo;
    all.insert(all.end(), rows.begin(), rows.end());
    return page(all);
}

namespace esdicfg {

inline const std::vector<std::string> MENU = {
    "",
    "CV4900-KAS ESDI CONFIGURATION",
    "",
    "",
    "  30 SPT            --> 0",
    "  31 SPT            --> 1",
    "  32 SPT            --> 2",
    "  33 SPT            --> 3",
    "  34 SPT            --> 4",
    "  35 SPT            --> 5",
    "  36 SPT            --> 6",
    "  CONFIGURATION     --> 7     ENTER CHOICE -->",
};

// The menu with `key` echoed and the rows that follow it.
inline Page menu_then(const std::string& key, const std::vector<std::string>& rows) {
    return menu_echoing(MENU, key, rows);
}

// The listing of the block whose 20833-byte tracks carry `sectors` sectors
// of `sector_bytes` each.
inline Page config_listing(const std::string& sector_bytes, const std::string& sectors, const std::string& gap) {
    return menu_then("", {
                             "",
                             "GENERAL CONFIG = 00 4A",
                             "FIXED CYLINDERS = 00 04",
                             "REMOV CYLINDERS = 00 00",
                             "NUMBER HEADS = 00 09",
                             "BYTES/TRACK = 51 61",
                             "BYTES/SECTOR = " + sector_bytes,
                             "SECTORS/TRACK = " + sectors,
                             "INTER SECTOR GAP = " + gap,
                             "PLO SYNC FIELD = 00 0C",
                             "VENDOR STATUS WORDS = 00 00",
                             "",
                             HIT_ANY_KEY,
                         });
}

// The listing of a new machine's block: 36 sectors of 578 bytes.
inline Page factory_listing() { return config_listing("02 42", "00 24", "00 0D"); }

}  // namespace esdicfg

namespace esdixcmd {

inline const std::vector<std::string> MENU = {
    "",
    "  CV4900-XXX EXTRA COMMANDS",
    "",
    "",
    "  READ DATA STACK  --> 1 ... E4",
    "  WRITE DATA STACK --> 2 ... E8",
    "  DUMP BUFFER      --> 3 ... NA",
    "  READ DRIVE CONFIG -> 4 ... EC",
    "",
    "  ENTER CHOICE     -->",
};

// The menu with `key` echoed and the rows that follow it.
inline Page menu_then(char key, const std::vector<std::string>& rows) {
    return menu_echoing(MENU, std::string(" ") + key, rows);
}

inline Page after_transfer(char key) { return menu_then(key, {"", HIT_ANY_KEY}); }

// The listing of 256 words, of which the first are `leading` and the rest
// zero: the screen has scrolled so that the echoed choice is on top.
inline Page listing(const std::vector<std::uint16_t>& leading) {
    std::vector<std::string> rows = {MENU.back() + " 3"};
    std::string line;
    for (int word = 0; word < 256; ++word) {
        const std::uint16_t value = word < static_cast<int>(leading.size()) ? leading[word] : 0;
        char text[8];
        std::snprintf(text, sizeof text, "%02X %02X ", value >> 8, value & 0xFF);
        line += text;
        if ((word + 1) % 12 == 0 || word == 255) {
            rows.push_back(line.substr(0, line.size() - 1));
            line.clear();
        }
    }
    rows.insert(rows.end(), {"", HIT_ANY_KEY});
    return page(rows);
}

// Words 0 to 9 of the configuration block, the same words that esdicfg
// labels.
inline const std::vector<std::uint16_t> CONFIG_WORDS = {0x004A, 4, 0, 9, 20833, 578, 36, 0x0D, 0x0C, 0};

}  // namespace esdixcmd

namespace esditest {

inline const std::vector<std::string> MENU = {
    "",
    "0-KAS ESDI CONTROLLER/DRIVE TESTER",
    "",
    "",
    "  SEEK TO CYL 0  --> 0",
    "  RECAL          --> 1",
    "  REQUEST STATUS --> 2",
    "  REQUEST CONFIG --> 3",
    "  ILLEGAL        --> 4",
    "  RESET ATTENTION--> 5",
    "  DATA STR OFFSET--> 6",
    "  TRACK OFFSET   --> 7",
    "  DIAGNOSTIC     --> 8",
    "",
    "  ENTER CHOICE -->",
};

// The menu with `key` echoed and the rows that follow it.
inline Page menu_then(char key, const std::vector<std::string>& rows) {
    return menu_echoing(MENU, std::string(" ") + key, rows);
}

// The drive's status word after the command of `key`.
inline Page status_shown(char key, const std::string& status) {
    return menu_then(key, {"", " ESDI 16 BIT STATUS = " + status, "", HIT_ANY_KEY});
}

}  // namespace esditest

}  // namespace esdi_test
