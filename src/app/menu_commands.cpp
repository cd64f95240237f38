/*
 * Carries out menu, toolbar and Session Manager commands against AppState. Most commands set
 * state.dialog, a confirmation or a pending chooser for later frames to act on; others call the
 * tab, session and pane actions directly. run_menu_command is the single dispatch from
 * MenuCommand, and run_toolbar_action maps toolbar ids onto it. Commands that need a file name
 * start a chooser whose PendingChooser holds the purpose and the tab id. Once the chooser has
 * named the file, write_settings_export or save_recording finishes the work. Tabs are held by id
 * across that wait, so a tab closed in the meantime is simply not found.
 */
#include "app/menu_commands.hpp"
#include "script/recording.hpp"

#include "app/bbs_window.hpp"
#include "app/detached_windows.hpp"
#include "app/dialogs/global_options.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "app/pane_tree.hpp"
#include "app/session_actions.hpp"
#include "app/session_list.hpp"
#include "app/shortcut_actions.hpp"
#include "app/terminal_actions.hpp"
#include "app/update_window.hpp"
#include "base/atomic_file.hpp"
#include "tab/shortcuts.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "records/settings_json.hpp"
#include "tab/screen_text.hpp"
#include "tab/send_input.hpp"
#include "tab/tab_transfers.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

// Null when there is no active tab, as active_entry decides.
tab::Tab* active_tab(AppState& state) {
    TabEntry* entry = active_entry(state);
    return entry ? entry->tab.get() : nullptr;
}

// Linear search by id; null once the tab has been closed.
tab::Tab* tab_by_id(AppState& state, std::uint64_t id) {
    for (TabEntry& entry : state.tabs)
        if (entry.id == id) return entry.tab.get();
    return nullptr;
}

// The active tab when it may start a download: not RDP (refused with a message), not
// disconnected (silently nothing).
tab::Tab* download_tab(AppState& state) {
    if (refuse_for_rdp_tab(state, "File transfer")) return nullptr;
    tab::Tab* tab = active_tab(state);
    // A disconnected tab gets no message, unlike the RDP refusal above.
    if (!tab || tab->connection_state == tab::ConnectionState::Disconnected) return nullptr;
    return tab;
}

std::optional<std::string> existing_folder(const std::string& path) {
    std::error_code ec;
    // An empty or non-folder path gives none, so the chooser opens at its own default place; the
    // error_code overload keeps a bad path from throwing.
    if (!path.empty() && fs::is_directory(path, ec)) return path;
    return std::nullopt;
}

// Only one dialog is held at a time: this replaces whichever was shown.
void open_dialog(AppState& state, Dialog dialog) { state.dialog = dialog; }

}  // namespace

void open_save_session_as(AppState& state) {
    // The dialog's Save saves the tab that was active now, whatever is active by then.
    state.save_as_tab.reset();
    if (TabEntry* entry = active_entry(state)) {
        state.save_as_name = entry->tab->profile.name;
        state.save_as_tab = entry->id;
    }
    open_dialog(state, Dialog::SaveSessionAs);
}

void open_default_session_options(AppState& state) {
    SessionOptionsEditor editor;
    // The editor works on a copy of the default session, not on the settings field itself.
    editor.profile = state.settings.default_session;
    editor.editing_defaults = true;
    editor.serial = next_form_serial(state);
    state.options_editor = std::move(editor);
    // The key-pair generator would write into the new editor's session: it closes.
    state.key_gen_form.reset();
    state.keygen_requested = false;
    open_dialog(state, Dialog::SessionOptions);
}

void open_button_bars(AppState& state) {
    // The Button Bars dialog always opens on the first bar.
    state.selected_button_bar = 0;
    open_dialog(state, Dialog::ButtonBars);
}

void copy_all_terminal_text(AppState& state, ToolkitContext& toolkit) {
    if (refuse_for_rdp_tab(state, "Select All")) return;
    tab::Tab* tab = active_tab(state);
    // Nothing happens without an active tab or when the tab has no terminal emulator.
    if (!tab || !tab->emulator) return;
    toolkit.copy_text(tab::all_terminal_text(tab->emulator->screen));
    set_status(state, "All terminal text copied");
}

void clear_screen(AppState& state) {
    // 0x0C is form feed, passed to the active tab through send_input; without an active tab
    // nothing is sent.
    if (tab::Tab* tab = active_tab(state)) tab::send_input(*tab, "\x0c");
}

void reset_window_size(ToolkitContext& toolkit) { toolkit.set_inner_size(kResetWidth, kResetHeight); }

void request_exit(AppState& state) { state.quit_requested = true; }

void start_download(AppState& state, transfer::TransferKind kind) {
    // The empty argument names no file for the transfer.
    if (tab::Tab* tab = download_tab(state)) tab::start_file_transfer(*tab, kind, {});
}

void download_xmodem_to_file(AppState& state, ToolkitContext& toolkit) {
    tab::Tab* tab = download_tab(state);
    if (!tab) return;
    PendingChooser request;
    request.purpose = ChooserPurpose::XmodemDownload;
    // download_tab succeeded, so active_tab indexes a valid entry; its id, not the index, travels
    // with the chooser.
    request.tab_id = state.tabs[state.active_tab].id;
    FileDialog dialog;
    dialog.title = kXmodemChooserTitle;
    // A missing download folder leaves the start folder unset.
    dialog.start_dir = existing_folder(tab::tab_download_dir(*tab));
    start_chooser(state, toolkit, std::move(request), ChooserKind::Save, dialog);
}

void open_download_folder(AppState& state) {
    // No RDP or connection check here: any active tab's download folder can be opened.
    tab::Tab* tab = active_tab(state);
    if (!tab) return;
    base::ProcessSpec spec;
    spec.argv = {"xdg-open", tab::tab_download_dir(*tab)};
    // The opener may outlive the frame by far; a failure to start it is not reported.
    (void)base::start_unwaited(std::move(spec));
}

void export_settings(AppState& state, ToolkitContext& toolkit) {
    PendingChooser request;
    // No tab is involved: the request carries only its purpose.
    request.purpose = ChooserPurpose::ExportSettings;
    FileDialog dialog;
    dialog.proposed_name = "tarnwick-settings.json";
    dialog.filters = {{"JSON", {"json"}}};
    start_chooser(state, toolkit, std::move(request), ChooserKind::Save, dialog);
}

void write_settings_export(AppState& state, const std::string& path) {
    // The export works on a clone, so clearing the user names leaves the live settings untouched.
    config::Settings copy = clone_settings(state.settings);
    // Every saved session and the default session lose their RLogin client user name.
    for (config::SessionProfile& session : copy.sessions) session.rlogin_client_user.clear();
    copy.default_session.rlogin_client_user.clear();
    std::string text;
    records::PrettyWriter writer{text};
    records::write_settings_json_pretty(copy, writer);
    // The logon answers of `expect_send` often hold passwords: the file is the user's alone,
    // and it replaces an older export only once it is whole.
    if (auto written = base::write_file_atomic(path, text); !written) {
        set_status(state, "Export failed: " + written.error());
        return;
    }
    set_status(state, "Settings exported to " + path + " (RLogin client user names left out)");
}

// Case-sensitive: "x.py" counts as Python, while "x.PY" or "x.lua" do not.
bool is_python_script_path(std::string_view path) { return fs::path(path).extension() == ".py"; }

void toggle_recording(AppState& state, ToolkitContext& toolkit) {
    // Nothing happens without an active tab; an RDP tab is refused with a message.
    TabEntry* entry = active_entry(state);
    if (!entry) return;
    if (refuse_for_rdp_tab(state, "Recording")) return;
    tab::Tab& tab = *entry->tab;
    if (!tab.recorder) {
        // Starting needs no chooser: an empty recorder is put in place and the status bar says so.
        tab.recorder.emplace();
        set_status(state, std::string(kRecordingStarted));
        return;
    }
    // With another chooser open the recording goes on, to be stopped again later.
    if (chooser_busy(state)) return;
    // The id is taken before the recording moves out, so the chooser's answer can find this tab
    // again by id.
    const std::uint64_t id = entry->id;
    // Moved out, then reset, so the tab has no recorder while the chooser is open.
    std::vector<tab::RecordedInput> items = std::move(*tab.recorder);
    tab.recorder.reset();
    // An empty recording ends here with a status message and no chooser.
    if (items.empty()) {
        set_status(state, "Nothing was recorded");
        return;
    }
    // The recording waits with the chooser; cancelling it discards the recording.
    PendingChooser request;
    request.purpose = ChooserPurpose::Recording;
    request.tab_id = id;
    request.recording = std::move(items);
    FileDialog dialog;
    dialog.title = kRecordingChooserTitle;
    dialog.proposed_name = "recording.lua";
    dialog.filters = {{"Lua script", {"lua"}}, {"Python script", {"py"}}};
    start_chooser(state, toolkit, std::move(request), ChooserKind::Save, dialog);
}

void save_recording(AppState& state, std::uint64_t tab_id, std::vector<tab::RecordedInput> items,
                    const std::string& path) {
    // Written whole or not at all, and readable by the user alone: it holds what was typed.
    std::expected<void, std::string> written =
        base::write_file_atomic(path, script::render_recording(items, !is_python_script_path(path)));
    if (!written) {
        // Nothing is lost: the tab records on, and the next Stop Recording offers it again.
        if (tab::Tab* same = tab_by_id(state, tab_id)) same->recorder = std::move(items);
        set_status(state, "Could not save the recording: " + written.error());
        return;
    }
    set_status(state, "Recording saved to " + path);
}

void request_detach_tab(AppState& state, const DetachRequest& request) {
    detach_tab(state, request.index, request.position);
}

void open_sessions(AppState& state, std::vector<config::SessionProfile> sessions) {
    // Each profile is moved into its own tab, in the given order.
    for (config::SessionProfile& session : sessions) open_session_tab(state, std::move(session));
}

void edit_selected_sessions(AppState& state) {
    // A multi-selection edits all selected ids together. Otherwise the session found by
    // find_selected_session is edited by its id, and with none open_session_options gets false and
    // id 0.
    if (!state.selected_sessions.empty()) {
        open_session_options_for_selection(state, {state.selected_sessions.begin(), state.selected_sessions.end()});
        return;
    }
    if (std::optional<config::SessionProfile> session = find_selected_session(state))
        open_session_options(state, true, session->id);
    else
        open_session_options(state, false, 0);
}

void ask_delete_selected_sessions(AppState& state) {
    // Nothing is asked when the selection is empty; the question keeps its own copy of the ids, so
    // later selection changes do not alter it.
    if (state.selected_sessions.empty()) return;
    state.confirmation = Confirmation{ConfirmationKind::DeleteSessions,
                                      {state.selected_sessions.begin(), state.selected_sessions.end()}, {}, 0};
}

void ask_apply_bbs_settings_to_tab(AppState& state) {
    // The answer acts on this tab, whichever is active by then.
    const TabEntry* entry = active_entry(state);
    // With no active tab the stored id is 0.
    state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettingsToTab, {}, {}, entry ? entry->id : 0};
}

void ask_apply_bbs_settings_to_selected(AppState& state) {
    // An empty selection gets a hint in the status bar instead of a question.
    if (state.selected_sessions.empty()) {
        set_status(state, "Select sessions in the Session Manager first");
        return;
    }
    // The set keeps its ids in ascending order.
    state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings,
                                      {state.selected_sessions.begin(), state.selected_sessions.end()}, {}, 0};
}

void run_menu_command(MenuCommand command, AppState& state, ToolkitContext& toolkit) {
    using C = MenuCommand;
    using K = transfer::TransferKind;
    // Each command maps to one call; None and any value not listed do nothing.
    switch (command) {
    case C::None: break;
    // File
    case C::NewSession: open_new_session(state); break;
    case C::QuickConnect: open_quick_connect(state); break;
    case C::OpenLocalShell: open_local_shell_tab(state); break;
    case C::SaveSession: save_active_tab_session(state); break;
    case C::SaveSessionAs: open_save_session_as(state); break;
    case C::ToggleLogging: toggle_session_logging(state, toolkit); break;
    case C::Reconnect: reconnect_active_tab(state); break;
    // Disconnect and Cancel Transfer act on the active tab directly and do nothing without one.
    case C::Disconnect:
        if (tab::Tab* tab = active_tab(state)) tab::disconnect_tab(*tab);
        break;
    case C::RequestExit: request_exit(state); break;
    // Edit
    case C::CopySelection: copy_selection(state, toolkit); break;
    case C::Paste: paste_into_active_tab(state, std::nullopt); break;
    case C::CopyAllTerminalText: copy_all_terminal_text(state, toolkit); break;
    case C::Find: open_dialog(state, Dialog::Find); break;
    case C::FindNext: find_in_active_tab(state, true); break;
    case C::FindPrevious: find_in_active_tab(state, false); break;
    case C::ClearScreen: clear_screen(state); break;
    case C::ClearScrollback: clear_scrollback(state); break;
    // View
    case C::SplitLeftRight: split_focused_pane(state, SplitDirection::LeftRight); break;
    case C::SplitTopBottom: split_focused_pane(state, SplitDirection::TopBottom); break;
    case C::NextPane: focus_next_pane(state); break;
    case C::ClosePane: close_focused_pane(state); break;
    case C::SinglePane: keep_single_pane(state); break;
    case C::CommandPalette: open_dialog(state, Dialog::CommandPalette); break;
    case C::SessionOptions: open_session_options_for_tab(state); break;
    case C::GlobalOptions: open_global_options(state); break;
    case C::FullScreen: run_function_key_shortcut(state, toolkit, tab::kFullScreenShortcut); break;
    // Options
    case C::EditDefaultSession: open_default_session_options(state); break;
    case C::ApplyBbsSettingsToTab: ask_apply_bbs_settings_to_tab(state); break;
    // Transfer
    case C::UploadZmodem: start_upload(state, toolkit, K::ZmodemUpload); break;
    case C::UploadYmodem: start_upload(state, toolkit, K::YmodemUpload); break;
    case C::UploadXmodem: start_upload(state, toolkit, K::XmodemUpload); break;
    case C::UploadKermit: start_upload(state, toolkit, K::KermitUpload); break;
    case C::DownloadYmodem: start_download(state, K::YmodemDownload); break;
    case C::DownloadXmodem: download_xmodem_to_file(state, toolkit); break;
    case C::DownloadKermit: start_download(state, K::KermitDownload); break;
    case C::CancelTransfer:
        if (tab::Tab* tab = active_tab(state)) tab::cancel_file_transfer(*tab);
        break;
    case C::SftpBrowser: add_sftp_browser_window(state, std::nullopt); break;
    case C::OpenSftpTab: open_sftp_tab(state); break;
    case C::OpenDownloadFolder: open_download_folder(state); break;
    // Script: the script host's entry points, as the function keys reach them.
    case C::RunScript: run_function_key_shortcut(state, toolkit, 11); break;
    case C::CancelScript: run_function_key_shortcut(state, toolkit, 12); break;
    case C::RunLastScript: run_function_key_shortcut(state, toolkit, 13); break;
    case C::ToggleRecording: toggle_recording(state, toolkit); break;
    // Tools
    case C::NewBbsSession: open_new_session_wizard(state, true); break;
    case C::ImportBbsList: open_import_bbs_list_dialog(state); break;
    case C::ApplyBbsSettingsToSelected: ask_apply_bbs_settings_to_selected(state); break;
    case C::Credentials: open_credentials_dialog(state); break;
    case C::SshAgent:
        // The agent window is prepared and given a new serial before the dialog opens on it.
        keys::open_agent_window(state.agent_window);
        state.agent_window_serial = next_form_serial(state);
        open_dialog(state, Dialog::SshAgent);
        break;
    case C::CopyPublicKey: add_copy_key_window(state, std::nullopt); break;
    case C::ButtonBars: open_button_bars(state); break;
    case C::SendBreak: send_break_to_active_tab(state); break;
    case C::KeyboardShortcuts: open_dialog(state, Dialog::KeyboardShortcuts); break;
    case C::ExportSettings: export_settings(state, toolkit); break;
    case C::BbsDirectory: open_bbs_directory(state); break;
    case C::CheckForUpdates: check_for_updates(state); break;
    case C::DockAllTabs: request_dock_all(state, toolkit); break;
    // Window
    case C::ResetWindowSize: reset_window_size(toolkit); break;
    // CloseTab and MoveTabToNewWindow pass the active index as it stands at this moment.
    case C::CloseTab: close_tab(state, state.active_tab); break;
    case C::MoveTabToNewWindow: request_detach_tab(state, {state.active_tab, std::nullopt}); break;
    case C::NextTab: select_next_tab(state, true); break;
    case C::PreviousTab: select_next_tab(state, false); break;
    // Help
    case C::About: open_dialog(state, Dialog::About); break;
    }
}

void run_toolbar_action(std::string_view action, AppState& state, ToolkitContext& toolkit) {
    using C = MenuCommand;
    struct Entry {
        std::string_view id;
        MenuCommand command;
    };
    static constexpr Entry kActions[] = {
        {"new", C::NewSession},         {"quick", C::QuickConnect},        {"disconnect", C::Disconnect},
        {"local", C::OpenLocalShell},   {"copy", C::CopySelection},        {"paste", C::Paste},
        {"find", C::Find},              {"log", C::ToggleLogging},         {"clear", C::ClearScrollback},
        {"options", C::SessionOptions}, {"palette", C::CommandPalette},    {"sftp", C::OpenSftpTab},
        {"bbsdir", C::BbsDirectory},
    };
    // "manager" has no menu command: it flips the Session Manager flag directly.
    if (action == "manager") {
        state.settings.show_manager = !state.settings.show_manager;
        return;
    }
    // Ids are compared exactly; an id missing from the table runs nothing.
    for (const Entry& entry : kActions)
        if (entry.id == action) run_menu_command(entry.command, state, toolkit);
}

}  // namespace tarnwick::app
