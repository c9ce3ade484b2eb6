// SPDX-License-Identifier: MIT
// The rules that turn a pass over a sector into the board's status and
// error, one row per rule. Bits and offsets are stated as the hardware and
// the slot layout give them (ID bytes 0-19, data mark 32-45, data and check
// bytes 46-564 of a slot).
#include <gtest/gtest.h>

#include "platform/sim/read_rules.h"

namespace {

using sim::PassResult;
using sim::SlotField;

// A slot that does not start at the index, so offsets are taken from the
// slot and not from the track.
constexpr long SLOT_BEGIN = 3 * 578;

// One defect laid against one field of a slot. byte_in_slot counts from the slot's first byte and
// may be negative, which puts the start of the defect in the slot before.
struct TouchCase {
    const char* name;
    int byte_in_slot;  // where the defect starts
    int bits;
    SlotField field;
    bool touches;
};

class DefectFieldTable : public testing::TestWithParam<TouchCase> {};

TEST_P(DefectFieldTable, ADefectCoversTheBytesFromItsFirstToItsLastBit) {
    const TouchCase& c = GetParam();
    sim::Defect defect;
    // Defects are placed by their byte on the track. The slot begins at 3 * 578 = 1734, so a row
    // with byte_in_slot -1 starts at track byte 1733.
    defect.byte = static_cast<int>(SLOT_BEGIN + c.byte_in_slot);
    defect.bits = c.bits;
    // The span is relative to the slot, so both its ends are moved by SLOT_BEGIN below to be on
    // the same scale as the defect.
    const sim::ByteSpan span = sim::field_span(c.field);
    EXPECT_EQ(sim::defect_touches(defect, SLOT_BEGIN + span.begin, SLOT_BEGIN + span.end), c.touches);
}

// Rows come in pairs on either side of a field's edge, and the length in bits decides them. From
// byte -1, 9 bits fill that byte and put one bit in byte 0, a hit on the ID; from byte -2, 16 bits
// end with byte -1 and miss it. From byte 20, 96 bits are 12 bytes and stop at byte 31, just short
// of the data mark at 32.
const TouchCase TOUCH_CASES[] = {
    {"FirstByteOfTheId", 0, 1, SlotField::Id, true},
    {"LastByteOfTheId", 19, 1, SlotField::Id, true},
    {"FirstByteAfterTheId", 20, 8, SlotField::Id, false},
    {"EndsJustBeforeTheSlot", -2, 16, SlotField::Id, false},
    {"ReachesIntoTheSlotFromBefore", -1, 9, SlotField::Id, true},
    {"GapBetweenIdAndDataMark", 20, 96, SlotField::DataMark, false},
    {"LastBitReachesTheDataMark", 31, 9, SlotField::DataMark, true},
    {"LastByteOfTheDataMark", 45, 1, SlotField::DataMark, true},
    {"FirstDataByteIsNoDataMark", 46, 1, SlotField::DataMark, false},
    {"FirstDataByte", 46, 1, SlotField::DataOrCheck, true},
    {"LastCheckByte", 564, 1, SlotField::DataOrCheck, true},
    {"GapAfterTheCheckBytes", 565, 8, SlotField::DataOrCheck, false},
    {"SpansTheWholeSlot", -4, 600 * 8, SlotField::DataMark, true},
};

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Rules, DefectFieldTable, testing::ValuesIn(TOUCH_CASES),
                         [](const testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

// A hit on the data or check bytes gives 0x00 because the hit alone settles nothing there: the
// outcome depends on whether the burst can be corrected.
TEST(ReadRules, TheFieldHitDecidesTheError) {
    EXPECT_EQ(sim::error_for_hit(SlotField::Id), 0x10) << "ID not found";
    EXPECT_EQ(sim::error_for_hit(SlotField::DataMark), 0x01) << "data address mark not found";
    EXPECT_EQ(sim::error_for_hit(SlotField::DataOrCheck), 0x00) << "a burst: the ECC decides";
}

struct RetryCase {
    const char* name;
    PassResult result;
    bool last_attempt;
    bool retry;
};

class RetryTable : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryTable, TheBoardReadsAgainOnlyWhileAnotherPassMayHelp) {
    const RetryCase& c = GetParam();
    EXPECT_EQ(sim::retry_after(c.result, c.last_attempt), c.retry);
}

// The first three results end the read even with attempts left. The other three are each listed
// twice, so that last_attempt alone turns their answer from true to false.
const RetryCase RETRY_CASES[] = {
    {"CleanEndsAtOnce", PassResult::Clean, false, false},
    {"MissingIdHasUsedEveryRevolution", PassResult::IdNotFound, false, false},
    {"FlaggedIdIsFinal", PassResult::BadBlock, false, false},
    {"MissedDataMarkIsReadAgain", PassResult::DamNotFound, false, true},
    {"CorrectableBurstIsReadAgainBeforeCorrecting", PassResult::Corrected, false, true},
    {"UncorrectableBurstIsReadAgain", PassResult::Uncorrectable, false, true},
    {"LastPassEndsAMissedDataMark", PassResult::DamNotFound, true, false},
    {"LastPassCorrects", PassResult::Corrected, true, false},
    {"LastPassGivesUp", PassResult::Uncorrectable, true, false},
};

INSTANTIATE_TEST_SUITE_P(Rules, RetryTable, testing::ValuesIn(RETRY_CASES),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// The count is the first pass plus the retries: 8 retries give 9 passes. Disabled ignores the
// number, and even 0 retries leave one pass, so a sector is read at least once.
TEST(ReadRules, RetryDisableLeavesOnePass) {
    EXPECT_EQ(sim::read_attempts(sim::Retries::Enabled, 8), 9);
    EXPECT_EQ(sim::read_attempts(sim::Retries::Disabled, 8), 1);
    EXPECT_EQ(sim::read_attempts(sim::Retries::Enabled, 0), 1);
}

struct DeferCase {
    const char* name;
    int chip;
    sim::Retries retries;
    sim::ReadPurpose purpose;
    bool defers;
};

class DeferTable : public testing::TestWithParam<DeferCase> {};

TEST_P(DeferTable, OnlyTheCv8450WithoutRetriesOrVerifyKeepsTheCorrection) {
    const DeferCase& c = GetParam();
    EXPECT_EQ(sim::defers_correction(c.chip, c.retries, c.purpose), c.defers);
}

// The first row meets all three conditions. The next three each change just one of them, retries,
// purpose or chip, so a rule that dropped a condition would fail on its own row.
const DeferCase DEFER_CASES[] = {
    {"Chip8450ReadWithoutRetries", sim::CHIP_8450, sim::Retries::Disabled, sim::ReadPurpose::Data, true},
    {"Chip8450ReadWithRetries", sim::CHIP_8450, sim::Retries::Enabled, sim::ReadPurpose::Data, false},
    {"Chip8450VerifyWithoutRetries", sim::CHIP_8450, sim::Retries::Disabled, sim::ReadPurpose::Verify, false},
    {"Chip8430ReadWithoutRetries", sim::CHIP_8430, sim::Retries::Disabled, sim::ReadPurpose::Data, false},
    {"Chip8430VerifyWithRetries", sim::CHIP_8430, sim::Retries::Enabled, sim::ReadPurpose::Verify, false},
};

INSTANTIATE_TEST_SUITE_P(Rules, DeferTable, testing::ValuesIn(DEFER_CASES),
                         [](const testing::TestParamInfo<DeferCase>& info) { return std::string(info.param.name); });

// The status here holds just the bits the pass adds, not the whole register: a missing ID gives
// 0x01 here, where a host reading the status port sees 0x51.
struct ReportCase {
    const char* name;
    PassResult result;
    bool deferred;
    std::uint8_t status;
    std::uint8_t error;
};

class ReportTable : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, TheLastPassGivesStatusAndError) {
    const ReportCase& c = GetParam();
    const sim::SectorReport report = sim::report_for(c.result, c.deferred);
    // Status alone can't tell the failures apart, as they share 0x01; the error byte has to be
    // checked with it.
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.error, c.error);
}

// The codes for IdNotFound and DamNotFound must agree with what error_for_hit gives for the ID and
// the data mark, 0x10 and 0x01. Corrected appears twice because deferred changes its report from
// 0x04 with no error to 0x01 with 0x40, the same pair as Uncorrectable.
const ReportCase REPORT_CASES[] = {
    {"Clean", PassResult::Clean, false, 0x00, 0x00},
    {"IdNotFound", PassResult::IdNotFound, false, 0x01, 0x10},
    {"BadBlock", PassResult::BadBlock, false, 0x01, 0x80},
    {"DamNotFound", PassResult::DamNotFound, false, 0x01, 0x01},
    {"CorrectedOnTheFly", PassResult::Corrected, false, 0x04, 0x00},
    {"CorrectionKeptIsReportedUncorrectable", PassResult::Corrected, true, 0x01, 0x40},
    {"Uncorrectable", PassResult::Uncorrectable, false, 0x01, 0x40},
};

INSTANTIATE_TEST_SUITE_P(Rules, ReportTable, testing::ValuesIn(REPORT_CASES),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
