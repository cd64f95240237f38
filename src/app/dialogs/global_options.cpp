#include "app/dialogs/global_options.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"

namespace tarnwick::app {

void open_global_options(AppState& state) {
    state.global_options_serial = next_form_serial(state);
    state.dialog = Dialog::GlobalOptions;
}

void apply_colour_preset(config::SessionProfile& profile, bool dark) {
    profile.foreground = dark ? kDarkForeground : kLightForeground;
    profile.background = dark ? kDarkBackground : kLightBackground;
}

std::string global_bar_label(const std::string& bar_id, const std::vector<std::pair<std::string, std::string>>& bars) {
    if (!bar_id.empty())
        for (const auto& [id, name] : bars)
            if (id == bar_id) return name;
    return "None";
}

bool sync_now_enabled(const config::Settings& settings) {
    return settings.sync.enabled && !base::trim_unicode(settings.sync.folder).empty();
}

void request_sync_now(AppState& state) { state.sync_now_requested = true; }

std::string sync_status_line(const AppState& state) {
    if (!state.settings.sync.enabled) return "Sync is off.";
    // The sync thread keeps no status of its own yet.
    return {};
}

void apply_global_options(AppState& state, bool open, bool ok, bool sync_now) {
    if (sync_now && sync_now_enabled(state.settings)) request_sync_now(state);
    if (open && !ok) return;
    persist_settings(state);
    if (state.dialog == Dialog::GlobalOptions) state.dialog.reset();
}

}  // namespace tarnwick::app
