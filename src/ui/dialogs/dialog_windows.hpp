// The dialogs pass and the windows it draws. Each window draws its content from the form in
// `AppState`, records the user's action of the frame and has the `app` layer carry it out.
#pragma once

#include "app/app_state.hpp"
#include "app/dialogs/dialogs_pass.hpp"
#include "app/toolkit.hpp"
#include "tab/input_event.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ui {

// Once per frame of the native window that hosts the dialogs, after its own content: the open
// dialog, the key-pair generator, the end of a lost key capture, then the pending question in
// front. Enter and Escape are taken from `input` by the windows that answer to them.
void show_dialogs(app::AppState& state, app::ToolkitContext& toolkit, std::vector<tab::InputEvent>& input);

// The common frame of a dialog window: titled, centred (moved up by the placement's offset), of
// fixed width, as high as its content (or fixed), neither movable, resizable nor collapsible.
// `open` null: no close box. Returns whether the content is to be drawn; `end_dialog_window`
// always follows.
bool begin_dialog_window(const app::DialogPlacement& placement, bool* open, int extra_flags = 0);
void end_dialog_window();

// Pieces the dialog windows share.
void dialog_heading(std::string_view id, std::string_view text);
void dialog_message(std::string_view id, std::string_view text);  // a form's red problem line
void weak_note(std::string_view id, std::string_view text);        // 12-point explanatory text
// A combo box with a fixed id listing protocols by display name; true when one was chosen.
bool protocol_combo(std::string_view id, float width, std::span<const config::Protocol> protocols,
                    config::Protocol current, config::Protocol& chosen);
// The "Detected" serial device list beside a device field; choosing one copies it into `device`.
void serial_device_combo(std::string_view id, const std::vector<std::string>& ports, std::string& device,
                         float width = 110);
// A one-line text field with a grey hint while it is empty.
bool hinted_text_input(std::string_view id, std::string& text, std::string_view hint, float width);
// 12-point text in the current colour, wrapped at the window's edge.
void note_text(std::string_view id, std::string_view text);
// Gives the text field `id` that follows the keyboard focus, unless another widget is in use
// (a held button keeps its click), so typing always lands in it.
void focus_field_unless_busy(std::string_view id);
// Draws `body` in the monospaced face (in a window of the program's font atlas).
void with_mono_font(const std::function<void()>& body);

// The windows of this pass; each returns after carrying out its frame's action.
void show_quick_connect(app::AppState& state, const app::DialogLists& lists, std::vector<tab::InputEvent>& input);
void show_new_session_wizard(app::AppState& state, const app::DialogLists& lists);
void show_save_session_as(app::AppState& state);
void show_confirmation(app::AppState& state, std::vector<tab::InputEvent>& input);
void show_credentials_window(app::AppState& state);
void show_button_bars_window(app::AppState& state);
// The key-pair generator, drawn while its form exists, next to whichever dialog is open.
void show_keygen_window(app::AppState& state, app::ToolkitContext& toolkit);
// The SSH Agent window's content; `close` is set by its Close button.
void show_agent_window(app::AppState& state, app::ToolkitContext& toolkit, bool& close);
// One Copy Key to Server window for one frame: its job's news, its content and its buttons.
void show_copy_key_window(app::AppState& state, app::ToolkitContext& toolkit, app::SideWindow& window);
// Every Copy Key window, then the closed ones are dropped.
void show_copy_key_windows(app::AppState& state, app::ToolkitContext& toolkit);
void show_find_window(app::AppState& state, std::vector<tab::InputEvent>& input);
void show_command_palette(app::AppState& state, app::ToolkitContext& toolkit, std::vector<tab::InputEvent>& input);
void show_global_options(app::AppState& state, app::ToolkitContext& toolkit, const app::DialogLists& lists);
void show_keyboard_shortcuts(app::AppState& state, const app::DialogLists& lists);
void show_about(app::AppState& state);
void show_run_script(app::AppState& state, app::ToolkitContext& toolkit);
void show_import_bbs_list(app::AppState& state, app::ToolkitContext& toolkit);

// Window contents that the windows above frame.
// The palette's field and list; the label chosen by a click or Enter, if any.
std::optional<std::string> draw_command_palette(std::string& filter, std::vector<tab::InputEvent>& input);
void draw_keyboard_shortcuts(bool fn_keys_remote);
void draw_about(std::optional<app::Dialog>& dialog, bool& close);

}  // namespace tarnwick::ui
