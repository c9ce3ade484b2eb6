// SPDX-License-Identifier: MIT
// Deciding from /proc/ioports whether a kernel driver holds the board's
// ports, on texts as real machines show them.
#include "platform/native/ioports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using native::check_port_owners;
using native::PortOwnership;

// A PC without legacy IDE (a disk on AHCI): nothing at 0x1F0.
constexpr const char* NO_IDE = R"(0000-0cf7 : PCI Bus 0000:00
  0000-001f : dma1
  0020-0021 : pic1
  0040-0043 : timer0
  0050-0053 : timer1
  0060-0060 : keyboard
  0064-0064 : keyboard
  0070-0071 : rtc_cmos
  0080-008f : dma page reg
  00a0-00a1 : pic2
  00c0-00df : dma2
  00f0-00ff : fpu
  03f8-03ff : serial
0cf8-0cff : PCI conf1
0d00-ffff : PCI Bus 0000:00
  e000-efff : PCI Bus 0000:01
    e000-e01f : 0000:01:00.0
      e000-e01f : ahci
)";

// A QEMU PC guest (PIIX IDE controller) with ata_piix loaded.
constexpr const char* ATA_PIIX = R"(0000-0cf7 : PCI Bus 0000:00
  0000-001f : dma1
  0020-0021 : pic1
  0040-0043 : timer0
  0050-0053 : timer1
  0060-0060 : keyboard
  0064-0064 : keyboard
  0070-0077 : rtc0
  0080-008f : dma page reg
  00a0-00a1 : pic2
  00c0-00df : dma2
  00f0-00ff : fpu
  0170-0177 : 0000:00:01.1
    0170-0177 : ata_piix
  01f0-01f7 : 0000:00:01.1
    01f0-01f7 : ata_piix
  0376-0376 : 0000:00:01.1
    0376-0376 : ata_piix
  03c0-03df : vga+
  03f6-03f6 : 0000:00:01.1
    03f6-03f6 : ata_piix
  03f8-03ff : serial
  0510-051b : QEMU0002:00
  0600-063f : 0000:00:01.3
    0600-0603 : ACPI PM1a_EVT_BLK
    0604-0605 : ACPI PM1a_CNT_BLK
    0608-060b : ACPI PM_TMR
  0700-070f : 0000:00:01.3
0cf8-0cff : PCI conf1
0d00-ffff : PCI Bus 0000:00
  afe0-afe3 : ACPI GPE0_BLK
  c000-c03f : 0000:00:03.0
  c040-c04f : 0000:00:01.1
    c040-c04f : ata_piix
)";

// The same guest with no driver loaded: the PCI core reserves the legacy
// ranges in the device's name, nobody uses them.
constexpr const char* PIIX_WITHOUT_DRIVER = R"(0000-0cf7 : PCI Bus 0000:00
  0000-001f : dma1
  0020-0021 : pic1
  0040-0043 : timer0
  0050-0053 : timer1
  0060-0060 : keyboard
  0064-0064 : keyboard
  0070-0077 : rtc0
  0080-008f : dma page reg
  00a0-00a1 : pic2
  00c0-00df : dma2
  00f0-00ff : fpu
  0170-0177 : 0000:00:01.1
  01f0-01f7 : 0000:00:01.1
  0376-0376 : 0000:00:01.1
  03c0-03df : vga+
  03f6-03f6 : 0000:00:01.1
  03f8-03ff : serial
  0510-051b : QEMU0002:00
  0600-063f : 0000:00:01.3
    0600-0603 : ACPI PM1a_EVT_BLK
    0604-0605 : ACPI PM1a_CNT_BLK
    0608-060b : ACPI PM_TMR
  0700-070f : 0000:00:01.3
0cf8-0cff : PCI conf1
0d00-ffff : PCI Bus 0000:00
  afe0-afe3 : ACPI GPE0_BLK
  c000-c03f : 0000:00:03.0
  c040-c04f : 0000:00:01.1
)";

// An older kernel's IDE layer claiming the primary channel itself.
constexpr const char* LEGACY_IDE = R"(0000-001f : dma1
0020-0021 : pic1
0070-007f : rtc
01f0-01f7 : ide0
03c0-03df : vga+
03f6-03f6 : ide0
)";

// A driver that claims only part of the range (here one port of the board
// registers).
constexpr const char* PARTIAL_CLAIM = R"(0000-0cf7 : PCI Bus 0000:00
  01fc-01fc : someboard
)";

// What a process without CAP_SYS_ADMIN reads: every address zeroed.
constexpr const char* HIDDEN = R"(0000-0000 : PCI Bus 0000:00
  0000-0000 : dma1
  0000-0000 : pic1
  0000-0000 : 0000:00:01.1
    0000-0000 : ata_piix
0000-0000 : PCI conf1
)";

// One question put to check_port_owners and the answer it must give. Rows that expect no holder
// fill the claim fields with zeros, and the test does not compare those.
struct OwnerCase {
    const char* name;
    const char* text;
    // The ports asked about, both ends included, so a single port is written with the same number
    // twice, as in 0x3F6, 0x3F6.
    unsigned first, last;
    PortOwnership ownership;
    // The holder's name when a driver has the ports. For an Unreadable text it is the first line
    // that could not be read, and it is empty when there is no such line to show, as with an empty
    // text.
    const char* driver;
    // The whole range of the entry that claims the ports, not its overlap with the question:
    // asking for 0x1F7 alone in ATA_PIIX must report 0x1F0 to 0x1F7.
    unsigned claim_first, claim_last;
};

class PortOwners : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(PortOwners, Decides) {
    const OwnerCase& c = GetParam();
    auto check = check_port_owners(c.text, c.first, c.last);
    EXPECT_EQ(check.ownership, c.ownership);
    // Compared in every row, so a Free or AddressesHidden answer must also leave the name empty.
    EXPECT_EQ(check.driver, c.driver);
    // Only a held range has a claim to report. What first and last contain after another answer is
    // not fixed by these tests.
    if (c.ownership == PortOwnership::HeldByDriver) {
        EXPECT_EQ(check.first, c.claim_first);
        EXPECT_EQ(check.last, c.claim_last);
    }
}

// An entry covering the ports is not enough to hold them: "PCI Bus 0000:00" and the device name
// "0000:00:01.1" both cover 0x1F0 and still give Free, while "ata_piix" below the device, or
// "ide0" at the top level, gives HeldByDriver. A partial overlap does count: 0x1F0-0x1FF meets
// ata_piix at 0x1F0-0x1F7, and 0x1F8-0x1FF meets the single port 0x1FC. One bad line spoils the
// whole text even between good ones, and it is reported without its line ending but with its
// leading blanks, as "  01f0-01" shows.
INSTANTIATE_TEST_SUITE_P(
    Machines, PortOwners,
    ::testing::Values(
        OwnerCase{"NoIdeTaskFile", NO_IDE, 0x1F0, 0x1F7, PortOwnership::Free, "", 0, 0},
        OwnerCase{"NoIdeControl", NO_IDE, 0x3F6, 0x3F6, PortOwnership::Free, "", 0, 0},
        OwnerCase{"AtaPiixTaskFile", ATA_PIIX, 0x1F0, 0x1F7, PortOwnership::HeldByDriver, "ata_piix", 0x1F0, 0x1F7},
        OwnerCase{"AtaPiixOnePort", ATA_PIIX, 0x1F7, 0x1F7, PortOwnership::HeldByDriver, "ata_piix", 0x1F0, 0x1F7},
        OwnerCase{"AtaPiixControl", ATA_PIIX, 0x3F6, 0x3F6, PortOwnership::HeldByDriver, "ata_piix", 0x3F6, 0x3F6},
        OwnerCase{"AtaPiixBoardRegisters", ATA_PIIX, 0x1F8, 0x1FF, PortOwnership::Free, "", 0, 0},
        OwnerCase{"AtaPiixWholeBoardRange", ATA_PIIX, 0x1F0, 0x1FF, PortOwnership::HeldByDriver, "ata_piix", 0x1F0,
                  0x1F7},
        OwnerCase{"DeviceWithoutDriver", PIIX_WITHOUT_DRIVER, 0x1F0, 0x1F7, PortOwnership::Free, "", 0, 0},
        OwnerCase{"DeviceWithoutDriverControl", PIIX_WITHOUT_DRIVER, 0x3F6, 0x3F6, PortOwnership::Free, "", 0, 0},
        OwnerCase{"LegacyIde", LEGACY_IDE, 0x1F0, 0x1F7, PortOwnership::HeldByDriver, "ide0", 0x1F0, 0x1F7},
        OwnerCase{"PartialClaim", PARTIAL_CLAIM, 0x1F8, 0x1FF, PortOwnership::HeldByDriver, "someboard", 0x1FC, 0x1FC},
        OwnerCase{"PartialClaimElsewhere", PARTIAL_CLAIM, 0x1F0, 0x1F7, PortOwnership::Free, "", 0, 0},
        OwnerCase{"Hidden", HIDDEN, 0x1F0, 0x1F7, PortOwnership::AddressesHidden, "", 0, 0},
        // A text that cannot show who holds the ports fails closed.
        OwnerCase{"Empty", "", 0x1F0, 0x1F7, PortOwnership::Unreadable, "", 0, 0},
        OwnerCase{"OnlyBlankLines", "\n  \n\r\n", 0x1F0, 0x1F7, PortOwnership::Unreadable, "", 0, 0},
        OwnerCase{"Garbled", "\x7f\x45LF\x02\x01\n", 0x1F0, 0x1F7, PortOwnership::Unreadable, "\x7f\x45LF\x02\x01", 0,
                  0},
        OwnerCase{"GarbledAmongRanges", "0000-001f : dma1\n01f0-01f7 ata_piix\r\n03f8-03ff : serial\n", 0x1F0, 0x1F7,
                  PortOwnership::Unreadable, "01f0-01f7 ata_piix", 0, 0},
        OwnerCase{"CutShort", "0000-0cf7 : PCI Bus 0000:00\n  01f0-01", 0x1F0, 0x1F7, PortOwnership::Unreadable,
                  "  01f0-01", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries come back as a flat list in the order of the text, parents before their children, so an
// index here is the line's position in ATA_PIIX counted from 0.
TEST(ParseIoports, ReadsRangesDepthsAndNames) {
    auto entries = native::parse_ioports(ATA_PIIX);
    // Stops the test if the list is too short, because the checks below index up to entries[15].
    ASSERT_GE(entries.size(), 16u);
    EXPECT_EQ(entries[0].first, 0x0000u);
    EXPECT_EQ(entries[0].last, 0x0CF7u);
    // Depth follows the indent, two blanks to a level: the bus line has none and is 0, the device
    // line for 01f0 has two and is 1, and the ata_piix line below it has four and is 2.
    EXPECT_EQ(entries[0].depth, 0);
    // Names can contain colons themselves, so only the first " : " separates the range from the
    // name.
    EXPECT_EQ(entries[0].name, "PCI Bus 0000:00");
    EXPECT_EQ(entries[14].first, 0x01F0u);
    EXPECT_EQ(entries[14].last, 0x01F7u);
    EXPECT_EQ(entries[14].depth, 1);
    EXPECT_EQ(entries[14].name, "0000:00:01.1");
    EXPECT_EQ(entries[15].name, "ata_piix");
    EXPECT_EQ(entries[15].depth, 2);
    // The last line of the text is the nested c040-c04f claim, so this shows that parsing reached
    // the end and kept the deeper level there.
    EXPECT_EQ(entries.back().name, "ata_piix");
    EXPECT_EQ(entries.back().first, 0xC040u);
    EXPECT_EQ(entries.back().depth, 2);
}

// Covers a line with no range, an empty line, a range without the " : " separator, one whose end
// lies below its start, and one with digits that are not hexadecimal. Each is left out without
// stopping the parse, since the two good lines come after them.
TEST(ParseIoports, SkipsLinesThatAreNotRanges) {
    std::string first_unreadable;
    auto entries = native::parse_ioports(
        "garbage\r\n\n01f0-01f7 ata\n01f7-01f0 : reversed\nzz-01 : bad\r\n"
        "01f0-01f7 : ide0\r\n01f0-01f7 : name with blanks  ",
        &first_unreadable);
    // Later bad lines must not replace the first one, and its carriage return is removed.
    EXPECT_EQ(first_unreadable, "garbage");
    // Both good lines give the same range and both are kept: equal ranges are not merged. The
    // second also shows that a last line without a newline still counts.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ide0");
    // Blanks at the end are trimmed, those inside the name stay.
    EXPECT_EQ(entries[1].name, "name with blanks");
}

}  // namespace
