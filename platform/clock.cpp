// SPDX-License-Identifier: MIT
#include <ctime>

#include "platform/platform.h"

namespace platform {

// Splits a single CLOCK_REALTIME reading into local time fields, so they agree with each other;
// 999,999,999 ns / 10,000,000 gives 99, the largest hundredths value.
TimeOfDay time_of_day() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    TimeOfDay time;
    time.hours = local.tm_hour;
    time.minutes = local.tm_min;
    time.seconds = local.tm_sec;
    time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return time;
}

}  // namespace platform
