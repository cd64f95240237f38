// One item of the sync file: its identity, its change time and the rest of its members.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tarnwick::config::sync {

// Qualify it always: the BBS directory has an Entry of its own.
struct Entry {
    std::string uid;
    std::uint64_t modified = 0;  // milliseconds since the Unix epoch
    // The record's value form without "uid" and "modified".
    nlohmann::json::object_t fields;
    bool operator==(const Entry&) const = default;
};

}  // namespace tarnwick::config::sync
