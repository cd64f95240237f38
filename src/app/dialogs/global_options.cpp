/*
 * Backs the Global Options window. Opening gives it a fresh form serial, helpers serve the colour
 * presets, the bar label and the sync section, and apply_global_options handles the window's
 * outcome. Sync Now only sets a request flag and wakes the background side; report_sync_now later
 * turns the result into a save and a status message. Closing saves the settings, which were edited
 * in place.
 */
#include "app/dialogs/global_options.hpp"

#include "app/session_actions.hpp"
#include "base/hooks.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>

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
    // An empty id never matches, not even a bar whose id is empty; an unknown id also gives
    // "None".
    if (!bar_id.empty())
        for (const auto& [id, name] : bars)
            if (id == bar_id) return name;
    return "None";
}

bool sync_now_enabled(const config::Settings& settings) {
    return settings.sync.enabled && !base::trim_unicode(settings.sync.folder).empty();
}

void request_sync_now(AppState& state) {
    state.sync_now_requested = true;
    base::wake_background();
}

std::string sync_status_line(const AppState& state) {
    if (!state.settings.sync.enabled) return "Sync is off.";
    if (sync_now_pending(state)) return kSyncingText;
    return sync::sync_status_text(state.sync_state);
}

bool sync_status_is_problem(const AppState& state) {
    // Red only when a problem is recorded and no Sync Now is pending, which is when
    // sync_status_line shows the problem rather than the syncing text.
    return state.settings.sync.enabled && !sync_now_pending(state) && state.sync_state.problem.has_value();
}

void report_sync_now(AppState& state, const std::expected<sync::SyncOutcome, std::string>& result) {
    if (!result) {
        // The text itself stays in the red line of the sync section.
        announce_sync_problem(state);
        return;
    }
    // A failed save reports the save error instead of "Synced".
    if (auto saved = save_live_settings(state); !saved) {
        set_status(state, saved.error(), kStatusShort);
        return;
    }
    if (result->skipped == 0) set_status(state, "Synced", kStatusShort);
    else
        set_status(state, fmt::format("Synced; {} item(s) in the sync file could not be read and were skipped", result->skipped),
                   kStatusShort);
}

void apply_global_options(AppState& state, bool open, bool ok, bool sync_now) {
    if (sync_now && sync_now_enabled(state.settings)) request_sync_now(state);
    // While the window stays open without OK nothing is saved; the close box (open false) and OK
    // both save and close.
    if (open && !ok) return;
    persist_settings(state);
    if (state.dialog == Dialog::GlobalOptions) state.dialog.reset();
}

}  // namespace tarnwick::app
