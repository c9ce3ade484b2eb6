// SPDX-License-Identifier: MIT
#include "platform/sim/read_rules.h"

#include <algorithm>

#include "platform/at_controller.h"
#include "platform/sim/track_layout.h"

namespace sim {

// Turns a defect's place on the track into the slot field it hits, and the result of a read pass
// into the status and error the board reports. Everything is computed from the arguments, and no
// state is kept between calls. field_span counts from the start of a slot while a defect counts
// from the index, so the slot's start has to be added before defect_touches can compare them.
// report_for takes its bits for a missing ID or data mark from error_for_hit, which keeps the two
// in step.
ByteSpan field_span(SlotField field) {
    switch (field) {
        case SlotField::Id: return {layout::ID_BEGIN, layout::ID_END};
        case SlotField::DataMark: return {layout::DAM_BEGIN, layout::DAM_END};
        case SlotField::DataOrCheck: return {layout::DATA_BEGIN, layout::CHECK_END};
    }
    return {};
}

bool defect_touches(const Defect& defect, long begin_byte, long end_byte) {
    const long first = defect.byte;
    // A part byte counts as touched: 11 bits from byte 100 give 100 + 18 / 8 = 102, so bytes 100
    // and 101.
    const long last = defect.byte + (defect.bits + 7) / 8;  // one past the last byte touched
    return last > begin_byte && first < end_byte;
}

void invert_covered_bits(const Defect& defect, long slot_begin, std::uint8_t* codeword) {
    // Negative when the defect starts ahead of the data: with slot_begin 0, byte 45 and 12 bits,
    // first is -8 and last is 4, so only the top four bits of codeword[0] flip.
    const long first = static_cast<long>(defect.byte) * 8 - (slot_begin + layout::DATA_BEGIN) * 8;
    const long last = first + defect.bits;
    const long codeword_bits = static_cast<long>(ecc::CODEWORD_BYTES) * 8;
    // Both ends are clamped because a defect may reach past the codeword, and the loop must not
    // write outside it.
    for (long bit = std::max(first, 0L); bit < std::min(last, codeword_bits); ++bit)
        codeword[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

std::uint8_t error_for_hit(SlotField field) {
    switch (field) {
        case SlotField::Id: return at::error_bit::ID_NOT_FOUND;
        case SlotField::DataMark: return at::error_bit::DAM_NOT_FOUND;
        case SlotField::DataOrCheck: return 0;
    }
    return 0;
}

int read_attempts(Retries retries, int configured_retries) {
    return 1 + (retries == Retries::Enabled ? configured_retries : 0);
}

bool retry_after(PassResult result, bool last_attempt) {
    switch (result) {
        case PassResult::DamNotFound:
        case PassResult::Corrected:
        // A correctable burst is read again too, so a correction counts only when the last pass
        // still needs it.
        case PassResult::Uncorrectable: return !last_attempt;
        case PassResult::IdNotFound:
        case PassResult::BadBlock:
        case PassResult::Clean: return false;
    }
    return false;
}

bool defers_correction(int chip, Retries retries, ReadPurpose purpose) {
    return chip == CHIP_8450 && retries == Retries::Disabled && purpose == ReadPurpose::Data;
}

SectorReport report_for(PassResult result, bool correction_deferred) {
    switch (result) {
        case PassResult::IdNotFound: return {at::status::ERROR, error_for_hit(SlotField::Id)};
        case PassResult::BadBlock: return {at::status::ERROR, at::error_bit::BAD_BLOCK};
        case PassResult::DamNotFound: return {at::status::ERROR, error_for_hit(SlotField::DataMark)};
        case PassResult::Clean: return {0, 0};
        case PassResult::Corrected:
            if (correction_deferred) return {at::status::ERROR, at::error_bit::UNCORRECTABLE};
            return {at::status::CORRECTED, 0};
        case PassResult::Uncorrectable: return {at::status::ERROR, at::error_bit::UNCORRECTABLE};
    }
    return {};
}

}  // namespace sim
