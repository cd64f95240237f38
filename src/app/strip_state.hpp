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

// Checking every saved session in every frame costs a cache miss per session, so a change is
// noticed by the sessions' revision (bumped by the code that edits them), their count and
// storage, and a rotating check of a slice of them per frame that catches the rest.
struct SessionListCache {
    bool valid = false;
    std::uint64_t generation = 0;  // counts the rebuilds of `rows`
    std::uint64_t revision = 0;
    const void* storage = nullptr;
    std::size_t count = 0;
    std::size_t next_check = 0;
    std::string search;
    // The fields of the saved sessions that the rows show or filter on, packed, and where each
    // session's part starts.
    std::string keys;
    std::vector<std::size_t> key_starts;
    std::vector<SessionRow> rows;
};

}  // namespace tarnwick::app
