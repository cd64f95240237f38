// The records of the BBS directory's state: the document root, the BBS lists it downloads and
// its entries. Protocols are plain texts here ("Telnet", "SSH2"), not the session enumeration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config::bbsdir {

struct Address {
    std::string protocol;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Address&) const = default;
};

// The user's own choices for an entry; each part optional.
struct Override {
    std::optional<std::string> protocol;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    bool empty() const { return !protocol && !port && !username; }
    bool operator==(const Override&) const = default;
};

// Qualify it always: the sync file has an Entry of its own.
struct Entry {
    std::string id;
    std::string name;
    std::string protocol;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string description;
    std::string source;  // "builtin", "manual", or the name of the BBS list
    std::string lastConnected;
    std::uint32_t connections = 0;
    std::optional<Address> newer;
    Override override;
    bool operator==(const Entry&) const = default;
};

struct ListSource {
    std::string name;
    std::string url;
    std::string etag;
    std::string lastModified;
    std::string updated;
    bool operator==(const ListSource&) const = default;
};

struct FileData {
    std::uint32_t schema = 0;
    std::vector<ListSource> lists;
    std::vector<Entry> entries;
    bool operator==(const FileData&) const = default;
};

}  // namespace tarnwick::config::bbsdir
