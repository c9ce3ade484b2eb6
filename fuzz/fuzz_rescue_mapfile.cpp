// SPDX-License-Identifier: MIT
// Any text as cv4900-rescue's mapfile, for a drive of 64 sectors: it is
// read or refused with a message, never a crash; a text that is read
// writes back into a mapfile that reads as the same blocks, phase, pass,
// position and sectors corrected here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rescue/mapfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const rescue::Geometry geometry{4, 2, 8};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rescue::RescueState state;
    std::string error;
    if (!rescue::parse_mapfile(text, geometry, state, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const rescue::Heading heading{"cv4900-rescue a b", "2027-01-02 00:00:00", 0, geometry, "configuration block"};
    rescue::RescueState again;
    if (!rescue::parse_mapfile(rescue::mapfile_text(state, heading, "now"), geometry, again, error)) std::abort();
    if (again.map.blocks() != state.map.blocks() || again.phase != state.phase || again.pass != state.pass ||
        again.position != state.position || again.corrected != state.corrected)
        std::abort();
    return 0;
}
