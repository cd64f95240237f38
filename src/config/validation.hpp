// The check a session passes before it is stored from a dialog or opened in a tab.
#pragma once

#include "config/session_profile.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::config {

// Nothing, or the first problem as one sentence for the user. The session name is checked
// only when `require_name` is set (callers that store a named session). Without `check_host`
// the host name may be empty or anything (the default session has none); the port and every
// later check still apply.
std::optional<std::string> validate_profile(const SessionProfile& profile, bool require_name, bool check_host = true);

// The RDP user name, domain, desktop size and program.
std::optional<std::string> validate_rdp_settings(const SessionProfile& profile);

// Compiles a keyword-highlight expression with the highlighting engine; the engine's error
// text when it does not compile.
std::optional<std::string> highlight_regex_error(std::string_view pattern);

// Unicode White_Space, and U+0000 to U+001F or U+007F to U+009F.
bool is_white_space(char32_t cp);
bool is_control_char(char32_t cp);
bool contains_control_char(std::string_view text);

// The lines of a multi-line setting: split at line feeds, a carriage return before one
// dropped, blank lines (empty after trimming) left out. Untrimmed.
template <class Fn>
void for_each_nonblank_line(std::string_view text, Fn&& fn);

}  // namespace tarnwick::config

#include "base/utf8.hpp"

template <class Fn>
void tarnwick::config::for_each_nonblank_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim_unicode(line).empty()) continue;
        fn(line);
    }
}
