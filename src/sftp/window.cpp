/*
 * Builds and drives the browser window's state. open_sftp_browser connects the window to a
 * detached worker thread through three channels and a shared cancel flag. The local pane is
 * listed, sorted and navigated here. Selections in either pane are row indices into the current
 * entries; refreshing maps them to names and back, and they become Upload or Download commands.
 */
#include "sftp/window.hpp"

#include "base/paths.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "config/ordering.hpp"
#include "sftp/worker.hpp"

#include <algorithm>

namespace tarnwick::sftp {

SftpWindow open_sftp_browser(const config::SessionProfile& profile) {
    // Commands and answer bytes go to the worker; events come back to the window.
    auto [command_sender, commands] = base::channel<SftpCommand>();
    auto [event_sender, event_receiver] = base::channel<SftpEvent>();
    auto [answer_sender, answers] = base::channel<std::vector<std::uint8_t>>();
    SftpWindow window;
    window.command_sender = std::move(command_sender);
    window.event_receiver = std::move(event_receiver);
    window.answer_sender = std::move(answer_sender);
    window.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    try {
        // The channel ends move into the thread through a shared holder: std::function copies.
        auto channels = std::make_shared<WorkerChannels>(
            WorkerChannels{std::move(event_sender), std::move(commands), std::move(answers), window.cancel_flag});
        // The profile is copied into the thread, so the worker never refers to the caller's copy.
        base::spawn_detached("sftp-browser", [profile, channels] { sftp_worker(profile, std::move(*channels)); });
    } catch (const std::system_error&) {
        // The window finds its event channel closed and says "Disconnected".
    }
    window.label = profile.username.empty() ? profile.hostname : profile.username + "@" + profile.hostname;
    const std::filesystem::path download = base::expand_tilde(base::trim_unicode(profile.download_dir));
    // A returned value is an error text: when the download folder cannot be listed, the home
    // folder is tried.
    if (navigate_local_pane(window, download)) {
        if (navigate_local_pane(window, base::expand_tilde("~"))) {
            window.local_folder = download;
            window.local_path_text = download.string();
        }
    }
    window.status = "Connecting to " + profile.hostname + "\u2026";
    return window;
}

std::expected<std::vector<base::FolderEntry>, std::string> list_local_folder(const std::filesystem::path& path) {
    auto entries = base::collect_local_folder_entries(path);
    if (!entries) return std::unexpected("Cannot open " + path.string() + ": " + entries.error());
    config::sort_folder_entries(*entries);
    return std::move(*entries);
}

// The folder and its path text change only after the listing succeeds, so a failure leaves the
// pane as it was. The selection is cleared because its indices belonged to the old list.
std::optional<std::string> navigate_local_pane(SftpWindow& window, const std::filesystem::path& path) {
    auto entries = list_local_folder(path);
    if (!entries) return entries.error();
    window.local_folder = path;
    window.local_path_text = base::decode_utf8_lossy(path.native());
    window.local_entries = std::move(*entries);
    window.local_selection.clear();
    return std::nullopt;
}

// Keeps the selection by name across a relisting: a selected "b" that moves from row 1 to row 2
// stays selected. If the listing fails, nothing changes.
void refresh_local_pane(SftpWindow& window) {
    auto names = collect_names_at_indices(window.local_entries, window.local_selection);
    auto entries = list_local_folder(window.local_folder);
    if (!entries) return;
    window.local_entries = std::move(*entries);
    window.local_selection = find_entry_indices_by_name(window.local_entries, names);
}

// Indices past the end of the rows are dropped.
std::vector<std::string> collect_names_at_indices(const std::vector<base::FolderEntry>& rows,
                                                  const std::vector<std::size_t>& selection) {
    std::vector<std::string> names;
    for (std::size_t index : selection)
        if (index < rows.size()) names.push_back(base::local_name(rows[index]));
    return names;
}

// Every row whose name is in `names` is selected, in row order.
std::vector<std::size_t> find_entry_indices_by_name(const std::vector<base::FolderEntry>& rows,
                                                    const std::vector<std::string>& names) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::find(names.begin(), names.end(), base::local_name(rows[i])) != names.end()) indices.push_back(i);
    return indices;
}

std::vector<std::filesystem::path> collect_selected_local_paths(const SftpWindow& window) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t index : window.local_selection)
        if (index < window.local_entries.size()) paths.push_back(window.local_folder / base::local_name(window.local_entries[index]));
    return paths;
}

std::vector<RemoteItem> collect_selected_remote_paths(const SftpWindow& window) {
    std::vector<RemoteItem> items;
    for (std::size_t index : window.remote_selection) {
        if (index >= window.remote_entries.size()) continue;
        const auto& entry = window.remote_entries[index];
        // A link to a folder is marked as not a folder.
        items.push_back({join_remote_path(window.remote_folder, entry.name), entry.is_dir && !entry.is_symlink});
    }
    return items;
}

void send_sftp_command(SftpWindow& window, SftpCommand command) {
    // The busy state is set before the send; the send's result is not checked.
    window.busy = true;
    window.status_is_error = false;
    (void)window.command_sender.send(std::move(command));
}

void upload_local_selection(SftpWindow& window) {
    auto paths = collect_selected_local_paths(window);
    // An empty selection sends nothing and leaves the window as it was.
    if (paths.empty()) return;
    send_sftp_command(window, command::Upload{std::move(paths), window.remote_folder});
}

void download_remote_selection(SftpWindow& window) {
    auto items = collect_selected_remote_paths(window);
    if (items.empty()) return;
    send_sftp_command(window, command::Download{std::move(items), window.local_folder});
}

}  // namespace tarnwick::sftp
