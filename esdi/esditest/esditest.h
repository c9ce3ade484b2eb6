// SPDX-License-Identifier: MIT
// esditest: sends one of nine ESDI commands to the drive through the
// board's pass-through command and shows the drive's 16-bit status.
#pragma once

#include "esdi/common/esdi.h"

namespace esditest {

// Hands the drive the command word with `opcode` and no parameter, and
// waits for the board to finish. False (after telling the operator) when
// the board stays busy.
bool send_esdi_command(int opcode);
// Shows the drive's status word, which the board leaves in the cylinder
// registers, high byte first.
void show_esdi_status();

}  // namespace esditest
