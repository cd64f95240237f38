/*
 * Filters the saved sessions by the search text and orders them for display, without changing the
 * settings. visible_session_indexes is the core: each session is turned into a folded sort key
 * only when it matches, the keys are stable-sorted, and their indexes are returned;
 * list_visible_sessions and find_selected_session copy sessions through that order. The folder
 * helpers compare folder text byte for byte and share one list builder.
 */
#include "app/session_list.hpp"

#include "config/ordering.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

// Both arguments are expected to be folded already; an empty search is found in any text.
bool holds(const std::string& folded, std::string_view search) { return folded.find(search) != std::string::npos; }

// One matching session's folded folder and name, with its position in the saved list so the sort
// result can be mapped back.
struct VisibleKey {
    std::string folder;
    std::string name;
    std::size_t index = 0;
};

// The sort keys of a matching session, folded once; none when it does not match. The name
// and folder are folded for the sort anyway, so they are tested before the other two.
std::optional<VisibleKey> visible_key(std::string_view search, const config::SessionProfile& s, std::size_t index) {
    // Folder and name are folded up front because a match needs them for the sort anyway. Host
    // name and description are folded only when the earlier tests fail, because of the
    // short-circuit.
    VisibleKey key{config::fold_text(s.folder), config::fold_text(s.name), index};
    if (search.empty() || holds(key.name, search) || holds(config::fold_text(s.hostname), search) ||
        holds(key.folder, search) || holds(config::fold_text(s.description), search))
        return key;
    return std::nullopt;
}

}  // namespace

// The same tests as visible_key, in the same order, for a caller that needs no sort key.
bool matches_session_search(std::string_view folded_search, const config::SessionProfile& session) {
    if (folded_search.empty()) return true;
    return holds(config::fold_text(session.name), folded_search) ||
           holds(config::fold_text(session.hostname), folded_search) ||
           holds(config::fold_text(session.folder), folded_search) ||
           holds(config::fold_text(session.description), folded_search);
}

std::vector<std::size_t> visible_session_indexes(const AppState& state) {
    const std::string search = config::fold_text(state.session_search);
    const auto& sessions = state.settings.sessions;
    std::vector<VisibleKey> keys;
    keys.reserve(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (auto key = visible_key(search, sessions[i], i)) keys.push_back(std::move(*key));
    // A stable sort keeps saved order among equal keys. For example, two sessions both folded to
    // folder "lab" and name "router" stay in the order they are saved in.
    std::stable_sort(keys.begin(), keys.end(), [](const VisibleKey& a, const VisibleKey& b) {
        if (int c = a.folder.compare(b.folder); c != 0) return c < 0;
        return a.name < b.name;
    });
    std::vector<std::size_t> out;
    out.reserve(keys.size());
    for (const VisibleKey& key : keys) out.push_back(key.index);
    return out;
}

std::vector<config::SessionProfile> list_visible_sessions(const AppState& state) {
    std::vector<config::SessionProfile> out;
    for (std::size_t index : visible_session_indexes(state)) out.push_back(state.settings.sessions[index]);
    return out;
}

std::optional<config::SessionProfile> find_selected_session(const AppState& state) {
    std::optional<std::uint64_t> wanted;
    // The selection is a std::set, so its first element is the smallest id.
    if (!state.selected_sessions.empty()) wanted = *state.selected_sessions.begin();
    else wanted = state.settings.last_profile;
    std::vector<config::SessionProfile> visible = list_visible_sessions(state);
    if (visible.empty()) return std::nullopt;
    if (wanted) {
        for (config::SessionProfile& s : visible)
            if (s.id == *wanted) return std::move(s);
    }
    // A wanted id that the search hides falls back to the first visible session.
    return std::move(visible.front());
}

std::vector<std::uint64_t> collect_folder_session_ids(const std::vector<config::SessionProfile>& sessions,
                                                      std::string_view folder) {
    std::vector<std::uint64_t> ids;
    for (const config::SessionProfile& s : sessions)
        if (s.folder == folder) ids.push_back(s.id);
    return ids;
}

std::set<std::uint64_t> folder_session_id_set(const std::vector<config::SessionProfile>& sessions,
                                              std::string_view folder) {
    // A byte-for-byte folder match, so "Sessions/Network" is not part of "Sessions".
    const std::vector<std::uint64_t> ids = gather_folder_session_ids(sessions, folder);
    return {ids.begin(), ids.end()};
}

}  // namespace tarnwick::app
