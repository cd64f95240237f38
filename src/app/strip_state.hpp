// What the tab strip and the Session Manager keep between frames: the drag of a tab, where the
// strip was drawn, and the Session Manager's rows, worked out again only when the saved
// sessions or the search text change.
#pragma once

#include "app/command_line.hpp"
#include "config/enums.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct TabDrag {
    Point start;
    Point latest;
    bool operator==(const TabDrag&) const = default;
};

// One line of the Session Manager's list: a folder header or a session.
struct SessionRow {
    bool header = false;
    std::string text;                // the folder of a header, the name of a session
    std::size_t session_index = 0;   // into settings `sessions`
    std::uint64_t id = 0;
    bool ssh_colour = false;         // SSH2 and SFTP names are drawn in the link colour
    std::string hover;
};

// The fields of one saved session that the rows show or filter on, to notice a change.
struct SessionRowKey {
    std::uint64_t id = 0;
    std::string name, folder, description, hostname;
    config::Protocol protocol = config::Protocol::Ssh2;
    bool operator==(const SessionRowKey&) const = default;
};

struct SessionListCache {
    bool valid = false;
    std::string search;
    std::vector<SessionRowKey> keys;  // in saved order
    std::vector<SessionRow> rows;
};

}  // namespace tarnwick::app
