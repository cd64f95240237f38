#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::base {

// Bytes from the system random source (getrandom); never a weaker fallback.
std::string random_bytes(std::size_t count);

// 32 lower-case hexadecimal digits from 16 random bytes: the `uid` of synced records.
std::string new_uid();

}  // namespace tarnwick::base
