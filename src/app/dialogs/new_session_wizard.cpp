/*
 * Drives the New Session wizard through steps 0 to 2, held in wizard_step. Back and Next move
 * between the steps; Next from step 1 first validates everything but the name. Finish trims the
 * name, applies the BBS preset in BBS mode, validates, saves the new session and, if asked, opens
 * it. Any problem goes to wizard_message and keeps the dialog open.
 */
#include "app/dialogs/new_session_wizard.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"
#include "config/settings_store.hpp"
#include "config/validation.hpp"

#include <array>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

using config::Protocol;

constexpr std::array kBbsProtocols{Protocol::Telnet, Protocol::Rlogin, Protocol::Ssh2, Protocol::Raw};
constexpr std::size_t kLastStep = 2;

void finish(AppState& state) {
    // Works on a copy, so a refused Finish leaves the fields as they were typed.
    config::SessionProfile copy = state.wizard_profile;
    copy.name = std::string(base::trim_unicode(copy.name));
    if (state.wizard_bbs) {
        config::apply_bbs_preset(copy);
        // After the preset, BBS key handling is turned off for SSH.
        if (copy.protocol == Protocol::Ssh2) copy.bbs_keys = false;
    }
    if (auto problem = config::validate_profile(copy, true)) {
        state.wizard_message = *problem;
        return;
    }
    copy.id = config::allocate_session_id(state.settings);
    state.settings.sessions.push_back(copy);
    // The new session becomes the only selection and the last-used profile.
    state.selected_sessions = {copy.id};
    state.settings.last_profile = copy.id;
    persist_settings(state);
    state.dialog.reset();
    set_status(state, fmt::format("Session \"{}\" saved", copy.name));
    // The tab opens only after the session is saved and the dialog closed.
    if (state.wizard_connect) open_session_tab(state, std::move(copy));
}

}  // namespace

std::span<const Protocol> wizard_protocols(bool bbs) {
    if (bbs) return kBbsProtocols;
    return config::protocol_offer_order;
}

void choose_wizard_protocol(AppState& state, Protocol protocol) {
    if (state.wizard_profile.protocol == protocol) return;
    state.wizard_profile.protocol = protocol;
    // Choosing a different protocol always replaces the port with that protocol's default;
    // choosing the same one keeps a typed port.
    state.wizard_profile.port = config::default_port(protocol);
}

void apply_wizard_action(AppState& state, bool open, WizardAction action) {
    if (!open || action == WizardAction::Cancel) {
        state.dialog.reset();
        return;
    }
    switch (action) {
    case WizardAction::Back:
        // Back on step 0 stays on step 0.
        if (state.wizard_step > 0) --state.wizard_step;
        state.wizard_message.clear();
        break;
    case WizardAction::Next:
        if (state.wizard_step == 1) {
            // Every problem but the name, which the last step asks for.
            config::SessionProfile probe = state.wizard_profile;
            probe.name = "x";
            if (auto problem = config::validate_profile(probe, true)) {
                state.wizard_message = *problem;
                break;
            }
        }
        state.wizard_message.clear();
        // Clamped, so Next on the last step stays there.
        state.wizard_step = std::min(state.wizard_step + 1, kLastStep);
        break;
    case WizardAction::Finish: finish(state); break;
    default: break;
    }
}

}  // namespace tarnwick::app
