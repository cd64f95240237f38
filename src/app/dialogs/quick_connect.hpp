// Quick Connect's outcome: the protocol choice and the button of the frame.
#pragma once

#include "app/app_state.hpp"

namespace tarnwick::app {

enum class QuickConnectAction : std::uint8_t { Nothing, Connect, Save, Cancel };

// A new protocol chosen in the form: its default port, and the SFTP route exactly for SFTP.
// Choosing the protocol already set changes nothing.
void choose_quick_connect_protocol(QuickConnectForm& form, config::Protocol protocol);

// After the window: the close box (`open` false) closes without storing anything; an action
// stores the start-up box, then cancels, saves or connects.
void apply_quick_connect(AppState& state, bool open, QuickConnectAction action);

}  // namespace tarnwick::app
