// The settings document: saved sessions, credentials, button bars, window geometry and the
// program's switches.
#pragma once

#include "config/records.hpp"
#include "config/session_profile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config {

struct WindowState {
    float width = 0.0f;
    float height = 0.0f;
    std::optional<float> x;
    std::optional<float> y;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

inline constexpr std::uint32_t kSettingsVersion = 2;

struct Settings {
    std::uint32_t version = kSettingsVersion;
    std::vector<SessionProfile> sessions;
    std::uint64_t next_id = 3;
    bool show_manager = true;
    bool show_toolbar = true;
    bool show_tabs = true;
    bool show_status = true;
    bool show_command = false;
    bool quick_at_startup = false;
    bool use_wizard = true;
    bool confirm_multiline_paste = true;
    std::optional<std::uint64_t> last_profile;
    SessionProfile default_session;
    std::vector<Credential> credentials;
    std::vector<ButtonBar> button_bars;
    std::string global_button_bar;
    bool update_notifications = true;
    std::uint64_t last_update_check = 0;  // seconds since the Unix epoch; 0: never
    std::string skipped_version;
    std::string last_script;
    std::string last_script_args;
    std::string last_script_dir;
    WindowState window;
    SyncSettings sync;
    std::vector<Tombstone> tombstones;

    // Set only when an existing "settings.json" could not be read; never written or read,
    // and while it is set nothing may be saved over the unreadable file.
    std::optional<std::string> load_error;

    bool operator==(const Settings&) const = default;
};

// The host name of the second sample session: a router on the local network.
inline constexpr std::string_view kSampleRouterHost = "router.lan";

// The defaults: the two sample sessions (a local shell with id 1 and the router with id 2,
// both without uids), `default_profile` as `default_session`, everything else per member.
Settings default_settings();

}  // namespace tarnwick::config
