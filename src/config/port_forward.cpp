/*
 * Checks a port-forward line of the form "kind|spec". The single letter before the first bar
 * chooses local, remote or dynamic forwarding, case ignored. The spec after it is trimmed and must
 * be non-empty, must not begin with "-" and must contain no white space. Its colon count must fit
 * the kind, and the trimmed spec is stored as written.
 */
#include "config/port_forward.hpp"

#include "base/utf8.hpp"

#include <algorithm>

#include <unicode/uchar.h>

namespace tarnwick::config {

namespace {

bool contains_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) {
        // Tests for any Unicode White_Space code point, not only ASCII spaces.
        if (u_isUWhiteSpace(static_cast<UChar32>(cp))) found = true;
    });
    return found;
}

}  // namespace

std::expected<PortForward, std::string> parse_forward(std::string_view line) {
    auto refuse = [&] {
        return std::unexpected("Forwards must look like L|bind:port:host:port, R|\u2026 or D|bind:port: " +
                               std::string(line));
    };
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) return refuse();
    std::string_view spec = base::trim_unicode(line.substr(bar + 1));
    if (spec.empty() || spec.front() == '-' || contains_white_space(spec)) return refuse();
    auto colons = std::count(spec.begin(), spec.end(), ':');
    std::string_view letter = base::trim_unicode(line.substr(0, bar));
    if (letter.size() != 1) return refuse();
    char kind = letter[0];
    // Only ASCII letters are folded, so "l" and "L" both select a local forward.
    if (kind >= 'a' && kind <= 'z') kind = static_cast<char>(kind - 'a' + 'A');
    PortForward forward;
    forward.spec = std::string(spec);
    switch (kind) {
        case 'L':
        case 'R':
            if (colons != 2 && colons != 3) return refuse();
            forward.kind = kind == 'L' ? ForwardKind::Local : ForwardKind::Remote;
            return forward;
        case 'D':
            // "1080" with no colon and "localhost:1080" with one are both accepted.
            if (colons > 1) return refuse();
            forward.kind = ForwardKind::Dynamic;
            return forward;
        default:
            return refuse();
    }
}

}  // namespace tarnwick::config
