/*
 * Holds the JSON-free parts of keeping the settings: the config paths, the repairs and defaults
 * applied to settings already read, uid and id allocation, and the time stamp text.
 * `ensure_list_uids` keeps each list's uids well-formed and unique within that list. Any record it
 * changes also gets `modified` reset to 0. The time stamp reads a clock pointer that tests can
 * swap at any moment through an atomic.
 */
#include "config/settings_store.hpp"

#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace tarnwick::config {

std::filesystem::path config_dir() { return base::default_config_dir(); }

std::filesystem::path get_rdp_certificates_path() { return config_dir() / "known_rdp_certificates"; }

void repair_version1_profile(SessionProfile& profile) {
    if (profile.hostname == "localhost" && profile.username.empty() && profile.protocol == Protocol::Ssh2) {
        profile.protocol = Protocol::LocalShell;
        profile.port = 0;
    }
    // A raw session stored with port 0 gets 23.
    if (profile.protocol == Protocol::Raw && profile.port == 0) profile.port = 23;
}

std::string new_sync_uid() { return base::new_uid(); }

namespace {

bool is_uid(const std::string& uid) {
    // Upper-case digits are accepted too, so existing uids in either case are kept as they are.
    return uid.size() == 32 && std::all_of(uid.begin(), uid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

template <class R>
void ensure_list_uids(std::vector<R>& list) {
    std::unordered_set<std::string> seen;
    for (R& item : list) {
        // For a repeated uid, the first record keeps it and each later one gets a fresh uid.
        if (is_uid(item.uid) && seen.insert(item.uid).second) continue;
        // A fresh uid can only repeat one of the list by a 2^-128 chance; check all the same.
        do item.uid = new_sync_uid();
        while (!seen.insert(item.uid).second);
        item.modified = 0;
    }
}

// Kept atomic so that a clock set from one thread is read whole from another.
std::atomic<WallClockSeconds> timestamp_clock{nullptr};

}  // namespace

void ensure_record_uids(Settings& settings) {
    ensure_list_uids(settings.sessions);
    ensure_list_uids(settings.credentials);
    ensure_list_uids(settings.button_bars);
    // The default session is a template and not a saved record, so it keeps no uid.
    settings.default_session.uid.clear();
}

void restore_default_settings(Settings& settings) {
    Settings fresh = default_settings();
    settings.show_manager = fresh.show_manager;
    settings.show_toolbar = fresh.show_toolbar;
    settings.show_tabs = fresh.show_tabs;
    settings.show_status = fresh.show_status;
    settings.show_command = fresh.show_command;
    settings.quick_at_startup = fresh.quick_at_startup;
    settings.use_wizard = fresh.use_wizard;
    settings.confirm_multiline_paste = fresh.confirm_multiline_paste;
    settings.update_notifications = fresh.update_notifications;
    settings.default_session = std::move(fresh.default_session);
    settings.global_button_bar.clear();
}

std::uint64_t allocate_session_id(Settings& settings) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;
    for (const SessionProfile& s : settings.sessions) highest = std::max(highest, s.id);
    // Ids run up to kMax - 1 so that `next_id` can always lie above the id handed out.
    if (highest < kMax - 1 && settings.next_id < kMax) {
        std::uint64_t id = std::max(settings.next_id, highest + 1);
        settings.next_id = id + 1;
        return id;
    }
    // The top of the range is used up (a hand-edited file): take the smallest free id instead
    // of wrapping round to 0 or to an id in use.
    std::vector<std::uint64_t> ids;
    ids.reserve(settings.sessions.size());
    for (const SessionProfile& s : settings.sessions) ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    // Walks the sorted ids upward from 1. With ids {1, 2, 4} it returns 3, and duplicates such as
    // {1, 1, 2} give 3. An id of 0 is passed over, and `next_id` is left unchanged.
    std::uint64_t id = 1;
    for (std::uint64_t used : ids) {
        if (used == id) ++id;
        else if (used > id) break;
    }
    return id;
}

void set_timestamp_clock(WallClockSeconds clock) { timestamp_clock.store(clock); }

std::string local_timestamp_text() {
    WallClockSeconds clock = timestamp_clock.load();
    std::int64_t seconds = clock ? clock() : base::unix_seconds_now();
    // A negative clock reading is clamped to 0, the Unix epoch.
    std::time_t t = static_cast<std::time_t>(std::max<std::int64_t>(seconds, 0));
    std::tm tm{};
    localtime_r(&t, &tm);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections.
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

}  // namespace tarnwick::config
