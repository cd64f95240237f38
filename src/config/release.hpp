// The update manifest: the newest release and its downloads by package kind.
#pragma once

#include <map>
#include <string>

namespace tarnwick::config {

struct Release {
    std::string version;
    std::string released;
    std::string page;
    std::string notes;
    std::map<std::string, std::string> downloads;  // package kind ("linux-deb") to address
    std::map<std::string, std::string> sha256;     // package kind to SHA-256 sum as text
    bool operator==(const Release&) const = default;
};

inline Release default_release() { return {}; }

}  // namespace tarnwick::config
