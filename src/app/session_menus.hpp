// The Session Manager's context menus: which entries a session row and a folder heading offer,
// and what each does. The window layer draws the entries and hands back the one chosen; it is
// carried out after the panel, so nothing changes the saved sessions while their rows are drawn.
#pragma once

#include "app/app_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

enum class SessionMenuCommand : std::uint8_t {
    Connect, Properties, ApplyBbsSettings, SftpBrowser, CopyPublicKey, Duplicate, Delete,
};

struct SessionMenuEntry {
    SessionMenuCommand command = SessionMenuCommand::Connect;
    std::string label;
    bool separator_before = false;
    bool operator==(const SessionMenuEntry&) const = default;
};

// A right click on a session outside the selection selects that session alone; inside it the
// selection stays. Done in every frame the menu is drawn, before its entries.
void adjust_selection_for_menu(AppState& state, std::uint64_t row_id);

// The entries for the row's session over the current selection (adjusted first).
std::vector<SessionMenuEntry> session_menu_entries(const AppState& state, const config::SessionProfile& row);

enum class FolderMenuCommand : std::uint8_t { NewSessionInFolder, SelectAllInFolder, ApplyBbsSettingsToFolder };

struct FolderMenuEntry {
    FolderMenuCommand command;
    std::string_view label;
};
inline constexpr FolderMenuEntry kFolderMenu[] = {
    {FolderMenuCommand::NewSessionInFolder, "New Session in This Folder…"},
    {FolderMenuCommand::SelectAllInFolder, "Select All in Folder"},
    {FolderMenuCommand::ApplyBbsSettingsToFolder, "Apply BBS Settings to Folder…"},
};

// What was chosen in a menu this frame; the row is named by its session id, the heading by its
// folder text.
struct SessionMenuRequest {
    SessionMenuCommand command = SessionMenuCommand::Connect;
    std::uint64_t row_id = 0;
};
struct FolderMenuRequest {
    FolderMenuCommand command = FolderMenuCommand::SelectAllInFolder;
    std::string folder;
};

// Carries out a session menu entry; "Connect" appends the copies to `sessions_to_open`. A row
// whose session went away meanwhile does nothing.
void run_session_menu_command(AppState& state, const SessionMenuRequest& request,
                              std::vector<config::SessionProfile>& sessions_to_open);
void run_folder_menu_command(AppState& state, const FolderMenuRequest& request);

// Appends a whole copy of the saved session `id` named "{} (copy)" under the next free id and
// saves the settings; the new id, or none when no session has `id`.
std::optional<std::uint64_t> duplicate_session(AppState& state, std::uint64_t id);

}  // namespace tarnwick::app
