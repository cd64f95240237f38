/*
 * Reads the wall clock as Unix milliseconds or seconds, measures how long the process has run from
 * a steady start instant fixed on the first call, and formats Unix seconds as local time text.
 */
#include "base/clock.hpp"

#include <ctime>

namespace tarnwick::base {

int64_t unix_millis_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t unix_seconds_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t program_uptime_ms() {
    // A function-local static is set once and in a thread-safe way on the first call, so that
    // first call always measures from its own instant and returns 0 or close to it.
    static const SteadyClock::time_point start = SteadyClock::now();
    auto elapsed = SteadyClock::now() - start;
    if (elapsed.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint64_t elapsed_since_ms(uint64_t since) {
    uint64_t now = program_uptime_ms();
    // Clamps to 0 when `since` is ahead of now, so the unsigned subtraction cannot wrap round to a
    // huge number.
    return now > since ? now - since : 0;
}

std::string local_time_text(const char* format, int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[256];
    // strftime returns 0 when the result does not fit the 256 bytes, so an overlong format gives
    // an empty string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace tarnwick::base
