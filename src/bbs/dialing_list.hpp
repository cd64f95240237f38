// Reading SyncTERM dialling lists: one item per section that describes a BBS reachable over
// Telnet, RLogin, SSH or raw TCP, with unsafe addresses refused and unsafe user names dropped.
#pragma once

#include "config/syncterm_import.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::bbsdir {

struct ListedBbs {
    std::string name;      // trimmed; may be empty
    std::string protocol;  // "Telnet", "RLogin", "SSH2" or "Raw TCP"
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string description;
    bool operator==(const ListedBbs&) const = default;
};

// Never fails: a text with nothing usable gives an empty list.
std::vector<ListedBbs> read_dialing_list(std::string_view text);
void read_dialing_list_section(const config::SynctermSection& section, std::vector<ListedBbs>& out);

}  // namespace tarnwick::bbsdir
