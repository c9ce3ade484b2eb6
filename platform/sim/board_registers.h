// Transitional: the port names machine.cpp still spells in the board's old
// words, until its port map takes them from platform/at_controller.h.
#pragma once

#include "platform/at_controller.h"
#include "platform/sim/cmos.h"

namespace sim::reg {

inline constexpr std::uint16_t DATA = at::port::DATA;
inline constexpr std::uint16_t CONTROL = at::port::FIXED_DISK_CONTROL;
inline constexpr std::uint16_t CMOS_ADDRESS = CMOS_ADDRESS_PORT;
inline constexpr std::uint16_t CMOS_DATA = CMOS_DATA_PORT;

}  // namespace sim::reg
