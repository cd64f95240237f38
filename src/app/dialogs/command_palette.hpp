// The Command Palette's thirty commands and how a chosen one runs. Each row names the menu
// command that carries it out, so the palette and the menus share one operation; the few rows
// that differ from their menu entry have operations of their own.
#pragma once

#include "app/app_state.hpp"
#include "app/menu_entries.hpp"
#include "app/toolkit.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

enum class PaletteOp : std::uint8_t {
    Menu,              // run_menu_command with the row's command
    SendZmodem,        // F8's upload, with its refusals (the menu entry goes straight to the chooser)
    ToggleCommandWindow,
    DockTab,
    FullScreen,        // of the window that hosts the dialogs
};

struct PaletteCommand {
    std::string_view label;
    std::string_view chord;  // display text only
    MenuCommand command = MenuCommand::None;
    PaletteOp op = PaletteOp::Menu;
};

inline constexpr std::array<PaletteCommand, 30> PALETTE_COMMANDS{{
    {"Quick Connect", "F4", MenuCommand::QuickConnect},
    {"New Session", "Ctrl+Shift+N", MenuCommand::NewSession},
    {"New BBS Session", "", MenuCommand::NewBbsSession},
    {"Open Local Shell", "Ctrl+Shift+T", MenuCommand::OpenLocalShell},
    {"Reconnect", "F5", MenuCommand::Reconnect},
    {"Disconnect", "Ctrl+Shift+D", MenuCommand::Disconnect},
    {"Session Options", "F2", MenuCommand::SessionOptions},
    {"Global Options", "", MenuCommand::GlobalOptions},
    {"Find", "Ctrl+Shift+F", MenuCommand::Find},
    {"Find Next", "F3", MenuCommand::FindNext},
    {"Find Previous", "Shift+F3", MenuCommand::FindPrevious},
    {"Next Pane", "F6", MenuCommand::NextPane},
    {"SFTP Browser", "F7", MenuCommand::SftpBrowser},
    {"Copy Public Key to Server", "", MenuCommand::CopyPublicKey},
    {"Send File with Zmodem", "F8", MenuCommand::UploadZmodem, PaletteOp::SendZmodem},
    {"Start or Stop Logging", "F9", MenuCommand::ToggleLogging},
    {"Run Script", "F12", MenuCommand::RunScript},
    {"Run Last Script Again", "Ctrl+F12", MenuCommand::RunLastScript},
    {"Cancel Script", "Shift+F12", MenuCommand::CancelScript},
    {"BBS Directory", "", MenuCommand::BbsDirectory},
    {"Import BBS List", "", MenuCommand::ImportBbsList},
    {"Credentials", "", MenuCommand::Credentials},
    {"Button Bars", "", MenuCommand::ButtonBars},
    {"Toggle Command Window", "", MenuCommand::None, PaletteOp::ToggleCommandWindow},
    {"Clear Scrollback", "", MenuCommand::ClearScrollback},
    {"Close Tab", "Ctrl+Shift+W", MenuCommand::CloseTab},
    {"Move Tab to New Window", "", MenuCommand::MoveTabToNewWindow},
    {"Dock Tab to Main Window", "", MenuCommand::None, PaletteOp::DockTab},
    {"Full Screen", "F11", MenuCommand::FullScreen, PaletteOp::FullScreen},
    {"Keyboard Shortcuts", "F1", MenuCommand::KeyboardShortcuts},
}};

// The rows the filter lists, in table order: every row for an empty filter, else those whose
// lower-cased label holds the lower-cased filter (not trimmed; chords are not searched).
std::vector<std::size_t> palette_matches(std::string_view filter);

// Runs the command of the row labelled exactly `label`; any other text does nothing.
void run_palette_command(AppState& state, ToolkitContext& toolkit, std::string_view label);

// After the window: the close box keeps the filter; a chosen label empties it, closes the
// palette and runs the command (which may open another dialog in its place).
void apply_command_palette(AppState& state, ToolkitContext& toolkit, bool open, std::optional<std::string> chosen);

// "Dock Tab to Main Window": the tab of the detached window that hosts the dialogs, else every
// detached tab from the main window.
void dock_from_dialog_window(AppState& state, ToolkitContext& toolkit);

}  // namespace tarnwick::app
