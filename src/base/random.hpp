#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tarnwick::base {

// Bytes from the system random source (getrandom); never a weaker fallback. When the source
// fails, the system's description of the failure, for the caller to report.
std::expected<std::string, std::string> random_bytes(std::size_t count);

// 32 lower-case hexadecimal digits: the `uid` of synced records. From 16 random bytes; should
// the random source fail, from the clock, the process id and a counter, which keeps uids apart
// though not unpredictable.
std::string new_uid();

}  // namespace tarnwick::base
