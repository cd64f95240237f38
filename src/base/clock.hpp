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

// Milliseconds since a process-wide start instant fixed at the first call.
uint64_t program_uptime_ms();

// Milliseconds from `since` (on the program_uptime_ms scale) until now; 0 when it lies ahead.
uint64_t elapsed_since_ms(uint64_t since);

// Local date and time formatted with strftime.
std::string local_time_text(const char* format, int64_t unix_seconds);

}  // namespace tarnwick::base
