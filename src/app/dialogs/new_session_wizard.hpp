// The New Session wizard's steps and its Finish.
#pragma once

#include "app/app_state.hpp"

#include <span>

namespace tarnwick::app {

enum class WizardAction : std::uint8_t { Nothing, Back, Next, Finish, Cancel };

// The protocols step 0 offers: all eight, or the four a BBS is reached by.
std::span<const config::Protocol> wizard_protocols(bool bbs);
// A protocol chosen on step 0 sets its default port at once.
void choose_wizard_protocol(AppState& state, config::Protocol protocol);

// After the window: the close box (`open` false) or Cancel closes; Back, Next and Finish move
// between the steps and save the new session.
void apply_wizard_action(AppState& state, bool open, WizardAction action);

}  // namespace tarnwick::app
