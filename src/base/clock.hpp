// Time helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::base {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// Milliseconds since the Unix epoch (the `modified` time of synced records).
int64_t unix_millis_now();
int64_t unix_seconds_now();

inline Deadline deadline_in(std::chrono::milliseconds ms) { return SteadyClock::now() + ms; }

// Local date and time formatted with strftime.
std::string local_time_text(const char* format, int64_t unix_seconds);

}  // namespace tarnwick::base
