// SPDX-License-Identifier: MIT
// The footer of a fixed VHD, the disk image PC emulators take for a hard
// disk of a given geometry: the disk's bytes as they are, then 512 bytes
// that describe them. Every field is big-endian:
//
//   0  cookie "conectix"          40  original size in bytes
//   8  features (2: reserved)     48  current size in bytes
//  12  format version 1.0         56  geometry: cylinders (2), heads, sectors per track
//  16  data offset (none: ~0)     60  disk type (2: fixed)
//  24  time, s since 2000-01-01   64  checksum: ones' complement of the byte sum
//  28  creator application        68  unique id (16 bytes)
//  32  creator version            84  saved state (0), then zeros
//  36  creator host OS
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cv4900_sim {

inline constexpr std::size_t VHD_FOOTER_BYTES = 512;
using VhdFooter = std::array<std::uint8_t, VHD_FOOTER_BYTES>;

struct VhdGeometry {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;
};

// The footer of a fixed VHD of `data_bytes` with the geometry, made at
// `unix_time` with the unique id `id`.
VhdFooter fixed_vhd_footer(std::uint64_t data_bytes, const VhdGeometry& geometry, std::int64_t unix_time,
                           const std::array<std::uint8_t, 16>& id);

// Whether the 512 bytes carry the VHD cookie.
bool has_vhd_cookie(const VhdFooter& footer);

// Checks the footer that ends a file of `file_bytes` as a fixed VHD's:
// cookie, checksum, disk type, and a current size that is the file's bytes
// before the footer. Gives that size, or false with the problem.
bool read_fixed_vhd_footer(const VhdFooter& footer, std::uint64_t file_bytes, std::uint64_t& data_bytes,
                           std::string& error);

}  // namespace cv4900_sim
