// SPDX-License-Identifier: MIT
#include "platform/native/status_watch.h"

namespace native {

bool StuckStatusWatch::bound_passed() {
    const std::int64_t now_ms = now_();
    if (same_reads_ == CHECK_EVERY) {
        // The wait is counted from here; the reads before it took about a
        // millisecond.
        since_ms_ = now_ms;
        waited_ms_ = 0;
        return false;
    }
    waited_ms_ = now_ms - since_ms_;
    return waited_ms_ > bound_ms_;
}

}  // namespace native
