// The update manifest: the newest release and its downloads by package kind.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// The numbers of a version text: trimmed, every leading "v" or "V" dropped, then read as
// collect_version_numbers reads them ("V2.0-beta.1" gives 2, 0).
std::vector<std::uint64_t> version_numbers(std::string_view text);

// True when the candidate's version numbers are newer than the current one's: compared one by
// one, a missing number counting as 0; a candidate without numbers is never newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The file name a download address saves under, or "Bad download address": the part after the
// last "/", never empty, ".", "..", nor holding ":" or "\", and no control character anywhere
// in the address (a NUL would cut the address curl is given short of the one checked).
std::expected<std::string, std::string> download_file_name(std::string_view address);

}  // namespace tarnwick::config
