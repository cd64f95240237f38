// The two clocks a tab reads: the monotonic one for timers and the wall clock for local dates in
// log names, timestamps and rotation. Both are injected so that tests step time.
#pragma once

#include "transfer/clock.hpp"

#include <cstdint>
#include <functional>

namespace tarnwick::tab {

using MonotonicClock = transfer::Clock;
using ManualClock = transfer::ManualClock;

// Seconds since the Unix epoch.
using WallClock = std::function<int64_t()>;

WallClock system_wall_clock();

// Local date and time; a time before 1970 counts as the epoch.
struct LocalTime {
    int32_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

LocalTime split_local_time(int64_t unix_seconds);

}  // namespace tarnwick::tab
