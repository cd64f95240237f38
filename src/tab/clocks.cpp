/*
 * Provides the real wall clock and splits Unix seconds into local calendar fields.
 */
#include "tab/clocks.hpp"

#include <ctime>

namespace tarnwick::tab {

WallClock system_wall_clock() {
    return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

LocalTime split_local_time(int64_t unix_seconds) {
    // Negative times clamp to the epoch; a failed conversion returns the 1970-01-01 defaults.
    std::time_t t = unix_seconds < 0 ? 0 : static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace tarnwick::tab
