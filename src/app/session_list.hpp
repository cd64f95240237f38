// The Session Manager's view of the saved sessions: the search filter, the display order and
// the session that actions on "the selected session" act on.
#pragma once

#include "app/app_state.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tarnwick::app {

// True for an empty search text; otherwise when the folded name, host name, folder or
// description (in that order) holds the folded search text.
bool matches_session_search(std::string_view folded_search, const config::SessionProfile& session);

// Copies of the saved sessions that match `session_search` (folded, not trimmed), in display
// order (folder, then name, folded; equal keys keep their saved order). Each key is folded
// once per call.
std::vector<config::SessionProfile> list_visible_sessions(const AppState& state);
// The same as indexes into the saved sessions, for lists that keep no copies.
std::vector<std::size_t> visible_session_indexes(const AppState& state);

// The smallest selected id, else `last_profile`, when a visible session has it; otherwise the
// first visible session; none when nothing is visible.
std::optional<config::SessionProfile> find_selected_session(const AppState& state);

// The ids of the saved sessions whose folder is exactly `folder` (byte for byte: no folding, no
// trimming, and "Sessions/Network" is not in "Sessions"), in saved order.
std::vector<std::uint64_t> collect_folder_session_ids(const std::vector<config::SessionProfile>& sessions,
                                                      std::string_view folder);
// The same list; the name the set below is built from.
inline std::vector<std::uint64_t> gather_folder_session_ids(const std::vector<config::SessionProfile>& sessions,
                                                            std::string_view folder) {
    return collect_folder_session_ids(sessions, folder);
}
std::set<std::uint64_t> folder_session_id_set(const std::vector<config::SessionProfile>& sessions,
                                              std::string_view folder);

}  // namespace tarnwick::app
