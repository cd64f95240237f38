// Opening sessions in tabs, the Quick Connect profile, the dialog openers, saving the settings
// and the tab's session, switching tabs and the cached serial device list. Every operation
// runs on the UI thread with the state locked and reports through the status message.
#pragma once

#include "app/app_state.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kMissingKeyFile = "The selected SSH private-key file does not exist.";

// The largest terminal a tab is created with: the view's own bound. A saved session may ask
// for 65535 × 65535, which would otherwise ask for four billion cells.
inline constexpr std::uint16_t kMaxTabColumns = 2048;
inline constexpr std::uint16_t kMaxTabRows = 1024;

using PasswordLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The entry with this id, the active entry, and the index of an id; none when gone.
TabEntry* find_tab(AppState& state, std::uint64_t tab_id);
TabEntry* active_entry(AppState& state);
std::optional<std::size_t> tab_index(const AppState& state, std::uint64_t tab_id);

// Opens a tab for a working copy of the session; a refusal goes to the status message.
void open_session_tab(AppState& state, config::SessionProfile profile);
// Opens a connected tab for the profile (a blank name becomes the host) and gives its id, or the
// first reason it cannot: an invalid profile, a missing credential, a tab that cannot start.
// A failure leaves no tab and changes nothing.
std::expected<std::uint64_t, std::string> connect_profile(AppState& state, config::SessionProfile profile);

// The RLogin user names or the RDP login of a named credential. The password comes from the
// password store (`lookup`, else `vault_lookup`) and never enters a message.
std::expected<SessionLogin, std::string> resolve_session_credential(const config::Settings& settings,
                                                                    const config::SessionProfile& profile,
                                                                    const PasswordLookup& lookup = {});

config::SessionProfile build_quick_connect_profile(const AppState& state);
// A blank name becomes "Local Shell", the serial device, "user@host" or the host alone.
void complete_session_name(config::SessionProfile& profile);
// "+23" reads as 23; an empty text, "-1", "70000" or "22a" read as nothing.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

void connect_selected_sessions(AppState& state);
void reconnect_active_tab(AppState& state);
// The user's reconnect of one tab: a disconnect unless it already is, then a new connection.
void reconnect_entry(TabEntry& entry);

// Dialog openers. Those that replace the Session Options editor also close the key-pair
// generator, whose Generate would otherwise write into the new editor's session.
void open_new_session(AppState& state);
void open_new_session_wizard(AppState& state, bool bbs);
void open_session_options(AppState& state, bool edit, std::uint64_t id);
void open_session_options_for_tab(AppState& state);
void open_session_options_for_selection(AppState& state, std::vector<std::uint64_t> ids);
void open_credentials_dialog(AppState& state);
// The tab the editor was opened for, when it is still open.
TabEntry* editor_target_tab(AppState& state);
// The live tabs' share of the editor's OK or Connect: every tab running the edited saved
// session gets its settings; with `ok_on_unsaved` (OK on a session that was not saved) also the
// tab the editor was opened for, when it still runs a session that was never saved.
void apply_edited_profile_to_tabs(AppState& state, const config::SessionProfile& edited, bool ok_on_unsaved);

// Records the local changes for the sync, asks for a sync when it is on, writes the settings;
// a write error stays 20 seconds in the status bar. Whether the file was written: a caller's
// success message must not replace that error.
bool persist_settings(AppState& state);
void save_active_tab_session(AppState& state);
// Save Session As with the typed `save_as_name`, for the tab recorded when the dialog opened.
// Returns whether the dialog closes (a blank name keeps it open).
bool save_session_as(AppState& state);

void select_next_tab(AppState& state, bool forward);

// Read at most once in 3 seconds.
std::vector<std::string> list_serial_ports_cached(AppState& state);

SteadyTime monotonic_now(const AppState& state);

}  // namespace tarnwick::app
