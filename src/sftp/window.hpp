// One open SFTP browser's record, its opening, the local pane's folder reading, and the
// operations with which its panes hand commands to the worker. Drawing it is the window layer's.
#pragma once

#include "base/list_helpers.hpp"
#include "config/session_profile.hpp"
#include "sftp/messages.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::sftp {

// The dialog rows of a browser; no row is an empty `dialog` (`None` is one of Xlib's macros).
namespace dialog {
struct NewFolder {
    bool remote = false;
    bool operator==(const NewFolder&) const = default;
};
struct Rename {
    std::size_t index = 0;
    bool remote = false;
    bool operator==(const Rename&) const = default;
};
struct DeleteConfirm {
    bool remote = false;
    bool operator==(const DeleteConfirm&) const = default;
};
struct Permissions {
    std::vector<std::string> paths;
    bool operator==(const Permissions&) const = default;
};
}  // namespace dialog
using SftpDialog = std::variant<dialog::NewFolder, dialog::Rename, dialog::DeleteConfirm, dialog::Permissions>;

struct TransferProgress {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The window's own state; its id, profile and open flag are the application's side-window record.
struct SftpWindow {
    base::Sender<SftpCommand> command_sender;
    base::Sender<std::vector<std::uint8_t>> answer_sender;
    base::Receiver<SftpEvent> event_receiver;
    std::string label;
    std::string log;
    std::string answer_text;
    std::string remote_folder;
    std::string remote_path_text;
    std::vector<base::FolderEntry> remote_entries;
    std::vector<std::size_t> remote_selection;
    std::filesystem::path local_folder;
    std::string local_path_text;
    std::vector<base::FolderEntry> local_entries;
    std::vector<std::size_t> local_selection;
    std::string status;
    bool status_is_error = false;
    std::string name_text;
    std::optional<std::string> closed_reason;
    std::optional<TransferProgress> progress;
    std::optional<SftpDialog> dialog;
    std::uint32_t permission_mode = 0;
    CancelFlag cancel_flag;
    bool connected = false;
    bool busy = true;
    // The length of `log` when the answer field last took the keyboard: once per new prompt.
    std::optional<std::size_t> answer_focus_at;
};

// Makes the channels, starts the "sftp-browser" thread on a copy of the profile, and gives the
// record its starting values. Never fails: a thread that cannot start shows as a closed channel.
SftpWindow open_sftp_browser(const config::SessionProfile& profile);

// The rows of a local folder, sorted as remote ones; "Cannot open " + path + ": " + why.
std::expected<std::vector<base::FolderEntry>, std::string> list_local_folder(const std::filesystem::path& path);

// Moves the local pane to `path`; on failure nothing changes and the text says why.
std::optional<std::string> navigate_local_pane(SftpWindow& window, const std::filesystem::path& path);

// Re-reads `local_folder` keeping the selected names selected; a folder that cannot be read
// leaves rows and selection as they were.
void refresh_local_pane(SftpWindow& window);

// The names (as found on disk, for local rows) at the selected indices, stale ones skipped.
std::vector<std::string> collect_names_at_indices(const std::vector<base::FolderEntry>& rows,
                                                  const std::vector<std::size_t>& selection);
// The indices, in row order, of the rows named by one of `names`.
std::vector<std::size_t> find_entry_indices_by_name(const std::vector<base::FolderEntry>& rows,
                                                    const std::vector<std::string>& names);

// `local_folder` joined with each selected row's name, stale indices skipped.
std::vector<std::filesystem::path> collect_selected_local_paths(const SftpWindow& window);
// The remote path and folder flag of each selected row, stale indices skipped.
std::vector<RemoteItem> collect_selected_remote_paths(const SftpWindow& window);

// Marks the window busy and sends; dropped when the worker has ended.
void send_sftp_command(SftpWindow& window, SftpCommand command);
void upload_local_selection(SftpWindow& window);
void download_remote_selection(SftpWindow& window);

}  // namespace tarnwick::sftp
