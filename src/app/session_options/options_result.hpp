// What the Session Options window's buttons do: OK and Connect check the edited session as
// opening it would, store it (one session, the default session, or the changed settings of
// several), write the settings and update the live tabs; Delete asks first; Cancel drops it.
#pragma once

#include "app/app_state.hpp"
#include "app/session_options/options_pages.hpp"
#include "config/session_profile.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::app {

enum class OptionsButton : std::uint8_t { Ok, Connect, Delete, Cancel };
// The button pressed in the window this frame; the close box counts as Cancel.
using OptionsResult = std::optional<OptionsButton>;

// The lists of the frame, for the open editor.
OptionsPageContext options_page_context(const AppState& state, std::vector<std::string> serial_ports,
                                        std::vector<std::string> credential_names,
                                        std::vector<std::pair<std::string, std::string>> button_bars);

// Carries out the frame's button right after the window was drawn.
void carry_out_options_result(AppState& state, OptionsResult result);

// The settings whose values differ between the two copies; the keys that name one session
// (id, uid, modified, name, hostname, description) never count.
std::vector<config::ProfileField> changed_settings(const config::SessionProfile& edited,
                                                   const config::SessionProfile& baseline);
// Copies one member from `from` into `to`.
void copy_setting(config::SessionProfile& to, const config::SessionProfile& from, config::ProfileField field);

}  // namespace tarnwick::app
