// Issuing the board's commands and waiting for its answer, with a bound on
// every wait so that a board that has stopped answering does not hang the
// utility.
#include "esdi/common/esdi.h"
#include "platform/platform.h"

namespace esdi {

bool issue_data_command(std::uint8_t opcode, std::uint8_t& status) {
    platform::port_out(at::port::COMMAND_W, opcode);
    for (long reads = 0; reads < MAX_STATUS_READS; ++reads) {
        status = platform::port_in(at::port::STATUS_R);
        if ((status & (at::status::BUSY | at::status::DRQ)) == at::status::DRQ) return true;
    }
    return false;
}

bool wait_while_busy(std::uint8_t& status) {
    for (long reads = 0; reads < MAX_STATUS_READS; ++reads) {
        status = platform::port_in(at::port::STATUS_R);
        if ((status & at::status::BUSY) == 0) return true;
    }
    return false;
}

void report_no_answer(std::uint8_t status) {
    print_string("\r\n\n NO ANSWER FROM THE BOARD - STATUS = $");
    print_hex_byte(status);
}

}  // namespace esdi
