// One line of a session's port forwards: "L|8080:host:80", "R|9000:localhost:22", "D|1080".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::config {

enum class ForwardKind : std::uint8_t { Local, Remote, Dynamic };

struct PortForward {
    ForwardKind kind = ForwardKind::Local;
    std::string spec;  // the text after "|", trimmed, kept exactly as written
    bool operator==(const PortForward&) const = default;
};

// Only the shape is checked: the kind letter (trimmed, any ASCII case) and the number of
// colons of the forward text; ports and host names are the connection code's business.
std::expected<PortForward, std::string> parse_forward(std::string_view line);

}  // namespace tarnwick::config
