// The Session Options window: its page list, the page bodies and the rows they share. The
// bodies draw on the editor's working copy; nothing here stores anything, the `app` layer
// carries out the button pressed.
#pragma once

#include "app/app_state.hpp"
#include "app/session_options/options_pages.hpp"
#include "app/session_options/options_result.hpp"
#include "app/toolkit.hpp"
#include "config/option_rows.hpp"
#include "config/session_profile.hpp"
#include "tab/input_event.hpp"
#include "ui/widgets.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ui {

// What a page body draws on: the working copy, the frame's lists, and the state and toolkit its
// Browse… buttons and key status reach.
struct OptionsPageFrame {
    config::SessionProfile& profile;
    const app::OptionsPageContext& context;
    app::AppState& state;
    app::ToolkitContext& toolkit;
    // The frame's input events, for a page that records a key press (none in some tests).
    std::vector<tab::InputEvent>* input = nullptr;
};

// The window; the button pressed this frame (the close box as Cancel).
app::OptionsResult show_session_options_window(app::AppState& state, app::ToolkitContext& toolkit,
                                               const app::OptionsPageContext& context,
                                               std::vector<tab::InputEvent>* input = nullptr);
// The body of page `page` (an index above 16 draws File Transfer).
void show_session_options(OptionsPageFrame& frame, std::size_t page);

// One row of the page list: the icon and name, `150 − 14 × level` wide, blue while selected.
void draw_options_page_row(std::string_view name, std::uint8_t level, std::uint8_t icon, bool selected);
void draw_options_page_label(std::string_view name, std::uint8_t icon, bool selected);

// Rows the page bodies share. Ids are the setting's key, so a row is found by its setting.
void options_page_header(app::OptionsPageId page);
// The note that the page belongs to other protocols, when it does.
void protocol_page_note(const config::SessionProfile& profile, std::span<const config::Protocol> protocols,
                        std::string_view page_name);
void options_note(std::string_view id, std::string_view text);  // 12-point weak text
void gap(float points);
// A wrapped tooltip for the item drawn last, also while it is disabled.
void tooltip(std::string_view text);
// A two-column grid (label, field), columns 14 and rows `row_gap` apart.
bool begin_options_grid(const char* id, float row_gap = 9);
void end_options_grid();
void grid_label(std::string_view id, std::string_view text);  // starts a row: its label cell
void grid_text_row(std::string_view key, std::string_view label, std::string& text, std::string_view hint, float width);
void multiline_field(std::string_view key, std::string_view label, std::string& text, std::string_view hint);
void check_row(std::string_view key, std::string_view label, bool& value, bool enabled = true);

enum class PathKind : std::uint8_t { OpenFile, SaveFile, Folder };
// Label, field and Browse…; a chosen path replaces the text, a cancelled chooser leaves it.
void path_field_row(OptionsPageFrame& frame, std::string_view key, std::string_view label, std::string& path,
                    PathKind kind, float field_width = 260, std::string_view hint = {});
// The device field and the "Detected" list.
void serial_device_field(std::string& device, const std::vector<std::string>& ports);

// A combo box of entries on `field`: closed, it shows the label of the entry equal to the field
// (nothing when none is); a pick stores the entry's value. True when one was picked.
template <class T>
bool choice_box(std::string_view id, float width, const std::vector<app::ChoiceEntry<T>>& entries, T& field) {
    std::string_view shown;
    for (const auto& e : entries)
        if (e.value == field) {
            shown = e.label;
            break;
        }
    bool picked = false;
    if (begin_combo(id, shown, width)) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (combo_item(id, i, entries[i].label, entries[i].value == field)) {
                field = entries[i].value;
                picked = true;
            }
        end_combo();
    }
    return picked;
}

// The page bodies.
void connection_page(OptionsPageFrame& frame);
void ssh2_page(OptionsPageFrame& frame);
void forwarding_page(OptionsPageFrame& frame);
void local_shell_page(OptionsPageFrame& frame);
void serial_page(OptionsPageFrame& frame);
void telnet_page(OptionsPageFrame& frame);
void rlogin_page(OptionsPageFrame& frame);
void rdp_page(OptionsPageFrame& frame);
void logon_page(OptionsPageFrame& frame);
void buttons_page(OptionsPageFrame& frame);
void terminal_page(OptionsPageFrame& frame);
void appearance_page(OptionsPageFrame& frame);
void input_page(OptionsPageFrame& frame);
void behaviour_page(OptionsPageFrame& frame);
void logging_page(OptionsPageFrame& frame);
void file_transfer_page(OptionsPageFrame& frame);
void highlighting_page(OptionsPageFrame& frame);
void key_mappings_page(OptionsPageFrame& frame);

// "Move up", "Move down" and "Remove" for row `index` of `count`; a click stores its action. Ids
// are "<list>-up-<index>" and so on.
void list_editor_row(std::string_view list, std::size_t index, std::size_t count,
                     std::optional<config::ListEditAction>& action);
// A page whose body is not built yet: its header alone.
void header_only_page(app::OptionsPageId page);

}  // namespace tarnwick::ui
