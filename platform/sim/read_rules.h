// SPDX-License-Identifier: MIT
// The rules by which the board turns what it met on the surface into the
// status and error it reports: which field of a slot a defect hits and
// which error that gives, when the board reads a sector again, and when
// the CV8450 keeps a correction for the correct command instead of
// correcting on the fly. Pure functions, so each rule is tested on its own.
#pragma once

#include <cstdint>

#include "platform/sim/machine_config.h"

namespace sim {

// The fields of a slot a defect can hit, in the order they pass the head.
enum class SlotField : std::uint8_t {
    Id,           // PLO sync, address mark and ID: the board cannot find the sector
    DataMark,     // data sync and data address mark: the board finds no data
    DataOrCheck,  // the 512 data and 7 check bytes: a burst the ECC sees
};

// Bytes [begin, end) from the start of a slot.
struct ByteSpan {
    long begin = 0;
    long end = 0;
};

ByteSpan field_span(SlotField field);

// Whether a defect covers any byte of [begin_byte, end_byte) on its track:
// it touches the bytes from its first one to the one that holds its last bit.
bool defect_touches(const Defect& defect, long begin_byte, long end_byte);

// Inverts the bits of a slot's codeword (its data then its check bytes)
// that the defect covers, the slot beginning `slot_begin` bytes from the
// index: the burst a read of the slot meets when the defect shows.
void invert_covered_bits(const Defect& defect, long slot_begin, std::uint8_t* codeword);

// The error bit a read reports when a defect shows in the field on every
// pass; 0 for the data and check bytes, whose burst the ECC judges.
std::uint8_t error_for_hit(SlotField field);

// What one pass over a sector found.
enum class PassResult : std::uint8_t {
    IdNotFound,     // no ID with the sector number in the revolutions allowed
    BadBlock,       // the ID carries the bad-block flag
    DamNotFound,    // the data mark was not read
    Clean,          // the ECC found the codeword clean
    Corrected,      // the ECC found a burst it can correct
    Uncorrectable,  // the ECC found a burst longer than its span
};

// Whether the board reads a failing sector again: Disabled when the
// command has its retry-disable bit set.
enum class Retries : std::uint8_t { Enabled, Disabled };

// What a read of a sector is for: data for the host, or a verify.
enum class ReadPurpose : std::uint8_t { Data, Verify };

// Passes over a failing sector: one, and the configured retries when
// retries are enabled.
int read_attempts(Retries retries, int configured_retries);

// Whether the board reads the sector again after a pass. A missing ID has
// already cost every revolution allowed, and a flagged ID is final; a
// missed data mark or an ECC burst is read again until the last pass.
bool retry_after(PassResult result, bool last_attempt);

// The CV8450 corrects on the fly only when it may retry or when verifying;
// otherwise it reports the sector uncorrectable and keeps the correction
// for the correct command.
bool defers_correction(int chip, Retries retries, ReadPurpose purpose);

struct SectorReport {
    std::uint8_t status = 0;  // ERR or CORR
    std::uint8_t error = 0;
};

// The status and error of the pass that ends the sector.
SectorReport report_for(PassResult result, bool correction_deferred);

}  // namespace sim
