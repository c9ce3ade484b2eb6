// SPDX-License-Identifier: MIT
// The test procedures' part of the operator's settings: the controller's
// part, and the test area, the time limit of the statistical re-reads and
// the title of the run summary.
#pragma once

#include <cstdint>

#include "vex/controller/controller_settings.h"

struct ProcedureSettings : ControllerSettings {
    std::int16_t test_cylinders = 20;
    std::int32_t stime = 99999;
    char title[LINE_SIZE] = {};
};

// Within the procedures `settings` is this part of the shell's one record:
// each file of the layer says `using procedures_part::settings;`.
namespace procedures_part {
extern ProcedureSettings& settings;
}  // namespace procedures_part
