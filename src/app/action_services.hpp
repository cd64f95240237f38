// What the application actions need beyond the state: the pending question, the side-window
// records, and the services of layers that are not part of the program yet or that tests
// replace. An empty function means the built-in behaviour named beside it.
#pragma once

#include "app/update_checker.hpp"
#include "config/session_profile.hpp"
#include "config/settings.hpp"
#include "tab/rdp_link.hpp"
#include "tab/tab.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

struct AppState;

enum class ConfirmationKind : std::uint8_t {
    DeleteSessions, RestoreDefaults, ApplyBbsSettings, ApplyBbsSettingsToTab, PasteLines,
};

// The pending yes/no question. `ids` belong to the session questions; `text` and `tab_id` to
// PasteLines, whose text goes to the tab with that id, never to whichever tab is active later.
struct Confirmation {
    ConfirmationKind kind = ConfirmationKind::PasteLines;
    std::vector<std::uint64_t> ids;
    std::string text;
    std::uint64_t tab_id = 0;
};

// A paste question's count and preview, worked out once: a pasted text may be megabytes long,
// and the question is drawn on every frame. The text it was made for is known by its buffer.
struct PasteQuestion {
    const char* text_data = nullptr;
    std::size_t text_size = 0;
    std::uint64_t tab_id = 0;
    std::size_t lines = 0;
    std::string preview;
};

// The RDP login resolved from a named credential.
struct RdpLogin {
    std::string user;
    std::string password;
    std::string domain;
    bool operator==(const RdpLogin&) const = default;
};

// What an RLogin or RDP session logs in with.
struct SessionLogin {
    std::string client_user;
    std::string server_user;
    std::optional<RdpLogin> rdp;
};

// An SFTP browser or Copy Key to Server window. The window layers keep their own working state
// behind `state`, built by the factory that opens them.
struct SideWindow {
    std::uint64_t id = 0;
    config::SessionProfile profile;
    std::optional<std::string> public_key_path;
    bool open = true;
    std::shared_ptr<void> state;
};

struct ActionServices {
    // Handed to each new tab; tests play the connections themselves.
    tab::TabServices tab;
    // Builds an RDP tab's link with the login bound in; empty: RDP tabs cannot be created.
    std::function<std::unique_ptr<tab::RdpLink>(const config::SessionProfile&, const std::optional<RdpLogin>&)> open_rdp;
    // Screenshot runs: an RDP link that never connects, showing a desktop or the certificate
    // question. Empty: the RDP screenshots show no RDP tab.
    std::function<std::unique_ptr<tab::RdpLink>(bool certificate_question)> open_demo_rdp;
    // Empty: records::save_settings.
    std::function<std::expected<void, std::string>(const config::Settings&)> save_settings;
    // The sync's record of local changes (stamps, tombstones); empty: sync::record_local_changes.
    std::function<void(AppState&, std::int64_t unix_ms)> record_local_changes;
    // Empty: the system clocks.
    std::function<std::int64_t()> unix_ms_now;
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    // Empty: connection::list_serial_ports.
    std::function<std::vector<std::string>()> list_serial_ports;
    // Empty: read_clipboard_text over the desktop's sources.
    std::function<std::string()> read_clipboard;
    // Asks the window system for full screen, or back to normal when it is full screen.
    std::function<void()> toggle_full_screen;
    // Password store; empty: vault_lookup and vault_available.
    std::function<std::optional<std::string>(const std::string& name)> vault_lookup;
    std::function<bool()> vault_available;
    // The script host. Empty open: the Run Script dialog opens; empty cancel: no script runs.
    std::function<void(AppState&)> open_run_script_dialog;
    std::function<bool(AppState&, std::uint64_t tab_id)> cancel_script;
    std::function<void(AppState&)> run_last_script;
    std::function<bool(const AppState&)> script_dialog_pending;
    // Whether a script runs (for that tab, or any with nullopt). Empty: none runs.
    std::function<bool(const AppState&, std::optional<std::uint64_t> tab_id)> script_running;
    // Side windows: start what the window needs (the SFTP worker, the Copy Key form). Empty
    // open_sftp_browser: sftp::open_sftp_browser, whose record goes into the window's `state`.
    std::function<void(AppState&, SideWindow&)> open_sftp_browser;
    std::function<void(AppState&, SideWindow&)> prepare_copy_key_window;
    // The update checker. Empty: its threads, is_package_install and the running executable.
    std::function<base::Receiver<CheckResult>()> start_update_check;
    std::function<base::Receiver<InstallResult>(const config::Release&, InstallKind)> start_update_install;
    std::function<InstallKind()> is_package_install;
    std::function<std::string()> executable_path;
};

}  // namespace tarnwick::app
