// What the BBS directory window asks for in a frame, and carrying it out once the window has been
// drawn, so that no widget changes the directory while its table is drawn. Also the window's
// pure pieces: which buttons are enabled and how they read, and the entry editor's port field.
#pragma once

#include "app/app_state.hpp"
#include "app/bbs_connect.hpp"
#include "app/toolkit.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::app {

// The buttons of the window's lower row (enum class: `connect`, `remove` and `close` are libc's).
enum class BbsAction : std::uint8_t { Close, Connect, Save, Add, Edit, Remove, Accept, Lists, Update };
enum class BbsEditorButton : std::uint8_t { Ok, Cancel };
enum class BbsListsButton : std::uint8_t { Ok, Cancel, Add, RestoreStandard };

struct BbsWindowRequests {
    std::optional<std::string> clicked;         // id of a clicked entry row
    std::optional<std::string> double_clicked;  // id of a double-clicked entry row
    bool search_changed = false;
    bool closed = false;  // the window's own close button
    std::optional<BbsAction> action;
    // Buttons of the secondary windows as they were drawn in this frame.
    std::optional<BbsLoginAnswer> login;
    std::optional<BbsEditorButton> editor;
    std::optional<BbsListsButton> lists;
    std::optional<std::size_t> remove_list_row;
    std::optional<bool> confirm_removal;  // true: Remove, false: Cancel
};

struct BbsButtonStates {
    bool connect = false;  // also Save as session
    bool edit = false;
    bool remove = false;
    bool accept_shown = false;
    bool update = true;
    std::string_view edit_label = "Edit…";
    std::string_view remove_label = "Remove";
    std::string_view update_label = "Update lists";
};

BbsButtonStates bbs_button_states(const bbsdir::BbsEntry* selected, bool update_running);

// The selected entry as the window draws it this frame; none when nothing is selected or the id
// is gone.
const bbsdir::BbsEntry* selected_bbs_entry(const AppState& state);

// Steps 7 to 12 of a frame: close, double click, the action, then the secondary windows' buttons.
void apply_bbs_window_requests(AppState& state, BbsWindowRequests requests);

void open_bbs_entry_editor(AppState& state, bool add);
// OK in the entry editor; the problem stays in the editor when the form is not valid.
void accept_bbs_entry_editor(AppState& state);
void open_bbs_lists_editor(AppState& state);
void accept_bbs_lists_editor(AppState& state);

// The port field after the connection type changed to `protocol`: a port of the user's own stays;
// anything else (empty, unreadable, or a standard port) becomes the new type's standard port.
std::string port_field_for_protocol(std::string_view port_field, std::string_view protocol);

// The menu command and `bbsdir.open`: loaded once, then shown.
void open_bbs_directory(AppState& state);

}  // namespace tarnwick::app
