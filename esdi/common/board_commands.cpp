// SPDX-License-Identifier: MIT
// Issuing the board's commands and waiting for its answer, with a bound on
// every wait so that a board that has stopped answering does not hang the
// utility.
#include "esdi/common/esdi.h"
#include "platform/platform.h"

namespace esdi {

bool issue_data_command(std::uint8_t opcode, std::uint8_t& status) {
    platform::port_out(at::port::COMMAND_W, opcode);
    const platform::PollResult poll = platform::port_poll_until(
        at::port::STATUS_R, platform::StatusCondition::bits_are(at::status::BUSY | at::status::DRQ, at::status::DRQ),
        MAX_STATUS_READS);
    status = poll.status;
    return poll.met;
}

bool wait_while_busy(std::uint8_t& status) {
    const platform::PollResult poll = platform::port_poll_until(
        at::port::STATUS_R, platform::StatusCondition::bits_are(at::status::BUSY, 0), MAX_STATUS_READS);
    status = poll.status;
    return poll.met;
}

void report_no_answer(std::uint8_t status) {
    print_string("\r\n\n NO ANSWER FROM THE BOARD - STATUS = $");
    print_hex_byte(status);
}

}  // namespace esdi
