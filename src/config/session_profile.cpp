/*
 * Gives the session profile its key table, its key lookup and its defaults. The key table is
 * generated from the member list, so entry i is the key of ProfileField i. A sorted copy of it is
 * built once, on the first lookup, and binary-searched on every call after that. `default_profile`
 * fills the two folder members from the environment, and `apply_bbs_preset` and
 * `profile_display_title` work on a profile already made.
 */
#include "config/session_profile.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace tarnwick::config {

// `#key` turns each member name into its text, so the entries run "id", "uid", "modified" and so
// on, in declaration order.
const std::string_view kSessionProfileKeys[kSessionProfileFieldCount] = {
#define TARNWICK_FIELD_KEY(kind, key, def) #key,
    TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_FIELD_KEY)
#undef TARNWICK_FIELD_KEY
};

// Holds only while `modem_packet` stays the last member of the list and the hand-written count
// matches its number.
static_assert(static_cast<std::size_t>(ProfileField::modem_packet) + 1 == kSessionProfileFieldCount);

namespace {

// The keys sorted by bytes, for a binary search per key read.
struct SortedKeys {
    std::array<std::pair<std::string_view, ProfileField>, kSessionProfileFieldCount> entries;
    SortedKeys() {
        for (std::size_t i = 0; i < kSessionProfileFieldCount; ++i)
            entries[i] = {kSessionProfileKeys[i], static_cast<ProfileField>(i)};
        // Member names are unique, so the keys are distinct and the ProfileField half of a pair
        // never decides the order.
        std::sort(entries.begin(), entries.end());
    }
};

const SortedKeys& sorted_keys() {
    // A function-local static, so the sorted table is built once, on first use, and C++ guarantees
    // that build happens only once across threads.
    static const SortedKeys keys;
    return keys;
}

}  // namespace

std::optional<ProfileField> match_session_profile_key(std::string_view key) {
    const auto& entries = sorted_keys().entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const auto& entry, std::string_view k) { return entry.first < k; });
    if (it != entries.end() && it->first == key) return it->second;
    return std::nullopt;
}

std::optional<std::string> profile_home_folder() {
    // An empty HOME is still returned here and wins over USERPROFILE; `default_profile` then
    // leaves both folders empty.
    if (const char* home = std::getenv("HOME")) return std::string(home);
    if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
    return std::nullopt;
}

SessionProfile default_profile() {
    SessionProfile profile;
    std::optional<std::string> home = profile_home_folder();
    // Profiles hold UTF-8 text only: every written form copies texts byte for byte, and the
    // readers refuse invalid UTF-8, so a home folder that is not UTF-8 is decoded lossily.
    if (home && !base::is_valid_utf8(*home)) home = base::decode_utf8_lossy(*home);
    if (home && !home->empty()) {
        profile.upload_dir = *home;
        profile.download_dir = *home;
        // "/home/a" gives "/home/a/Downloads", and a home of "/" gives "/Downloads" with no
        // doubled slash.
        if (profile.download_dir.back() != '/') profile.download_dir += '/';
        profile.download_dir += "Downloads";
    }
    return profile;
}

void apply_bbs_preset(SessionProfile& profile) {
    profile.encoding = "CP437";
    profile.ansi_bbs = true;
    profile.terminal_type = "ansi-bbs";
    profile.vga_font = true;
    profile.rows = 25;
    profile.columns = 80;
    profile.resize_mode = ResizeMode::ScaleFont;
    profile.foreground = Colour{170, 170, 170};
    profile.background = Colour{0, 0, 0};
    profile.bbs_keys = true;
    profile.backspace_delete = false;
    profile.scrollback = 2000;
}

std::string profile_display_title(const SessionProfile& profile) {
    std::string_view title = base::trim_unicode(profile.tab_title);
    if (!title.empty()) return std::string(title);
    // `name` is returned untrimmed, even when it is empty.
    return profile.name;
}

SessionProfile clone_session_profile(const SessionProfile& profile) { return profile; }

}  // namespace tarnwick::config
