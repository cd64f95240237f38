// What the dialogs pass does around the windows it draws: the lists it gathers for them, the
// steps before a window, the close box, the key-pair form asked for by Session Options and the
// end of a key capture. The drawing itself is the window layer's.
#pragma once

#include "app/app_state.hpp"
#include "tab/input_event.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app {

// Per-frame lists the dialog windows show; gathered only for the dialog that needs them.
struct DialogLists {
    std::vector<std::string> serial_ports;
    std::vector<std::string> credential_names;
    std::vector<std::pair<std::string, std::string>> button_bars;  // (id, name)
    bool fn_keys_remote = false;
};

// The dialog every window of the pass is titled, sized and placed by.
struct DialogPlacement {
    const char* title = "";
    float width = 0;
    float height = 0;    // 0: follows the content
    float offset_up = 0;  // from the centre of the native window
};
DialogPlacement dialog_placement(const AppState& state, Dialog dialog);

std::vector<std::string> collect_credential_names(const config::Settings& settings);
std::vector<std::pair<std::string, std::string>> list_button_bars(const config::Settings& settings);

// Step 1's work before the window: the lists, the Find refusal over a remote desktop (false:
// the window is not drawn this frame), the agent's first refresh.
bool prepare_dialog(AppState& state, Dialog dialog, DialogLists& lists);

// The close box of the window drawn for `drawn`: the dialog closes; About only while it is
// still the open one.
void close_dialog_by_box(AppState& state, Dialog drawn);

// Session Options' "Generate SSH key pair…" asked in the last frame: a fresh key-pair form
// whose comment names the edited session.
void start_keygen_form(AppState& state);

// Ends a key capture of the Key Mappings page.
void cancel_key_capture(AppState& state);

// Takes the first press of `key` (no Ctrl, Alt) from the frame's input; whether there was one.
bool take_key_press(std::vector<tab::InputEvent>& input, tab::KeyId key);
// Takes the first press of Enter, whatever is held with it, and gives its modifiers.
std::optional<tab::KeyModifiers> take_enter_press(std::vector<tab::InputEvent>& input);

}  // namespace tarnwick::app
