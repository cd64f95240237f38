/*
 * Holds the logic of the SFTP browser window, which keeps one SftpWindow state. Events from the
 * background connection arrive on a channel and are applied to that state. A password or host-key
 * prompt is detected at the end of the connection log, and the answer is sent back over a byte
 * channel. Inline rows for new folder, rename, delete and permissions are opened from a pane's
 * selection. On submit they send a remote command through send_sftp_command, or act on the local
 * file system directly and re-read the local pane. Remote actions are skipped while busy. Local
 * deletion walks folders by descriptor and never follows a link.
 */
#include "sftp/browser.hpp"

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

#include <fmt/core.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::sftp {

namespace fs = std::filesystem;

std::string format_size(std::uint64_t bytes) {
    // Values are divided by 1024 until below 1024 or the unit is TB, so 1536 gives "1.5 KB", 1023
    // gives "1023 B", and 2^50 gives "1024.0 TB".
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // The unit is chosen before rounding: 1048575 B is "1024.0 KB".
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string format_modified(const std::optional<base::FileTime>& time) {
    if (!time) return {};
    // Times before the epoch are clamped to it; a failed local-time conversion gives an empty
    // text.
    std::time_t t = static_cast<std::time_t>(std::max<std::int64_t>(time->seconds, 0));
    std::tm parts{};
    if (!localtime_r(&t, &parts)) return {};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min);
}

void append_log(std::string& log, std::string_view text) {
    log.append(text);
    if (log.size() <= kLogLimit) return;
    // Only about the last kLogKeep bytes are kept once kLogLimit is passed. The cut moves forward
    // past UTF-8 continuation bytes (10xxxxxx) so the log never starts inside a character, which
    // can keep slightly fewer bytes.
    std::size_t cut = log.size() - kLogKeep;
    while (cut < log.size() && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) ++cut;
    log.erase(0, cut);
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The log without trailing white space, ASCII letters lower-cased.
std::string tail_text(std::string_view log) {
    std::size_t end = log.size();
    while (end > 0 && (log[end - 1] == ' ' || log[end - 1] == '\t' || log[end - 1] == '\r' || log[end - 1] == '\n' ||
                       log[end - 1] == '\v' || log[end - 1] == '\f'))
        --end;
    std::string out(log.substr(0, end));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

PromptReading read_prompt(std::string_view log) {
    const std::string tail = tail_text(log);
    PromptReading out;
    // Trailing white space is ignored, so "Password: " followed by a newline still counts as a
    // prompt.
    out.showing = !tail.empty() && (tail.back() == ':' || tail.back() == '?');
    // A host-key question is shown in clear even after an earlier passphrase prompt.
    out.secret = !ends_with(tail, "(yes/no)?") &&
                 (ends_with(tail, "password:") || ends_with(tail, "passphrase:") || ends_with(tail, "pin:") ||
                  tail.find("passphrase for") != std::string::npos);
    return out;
}

bool take_answer_focus(SftpWindow& window, const PromptReading& prompt) {
    // answer_focus_at holds the log size when focus was last taken. The same prompt therefore
    // takes focus once, not every frame, and not while the user has typed something; new log text
    // makes the next prompt eligible.
    if (!prompt.showing || !window.answer_text.empty() || window.answer_focus_at == window.log.size()) return false;
    window.answer_focus_at = window.log.size();
    return true;
}

void send_answer(SftpWindow& window) {
    // The answer is sent with a carriage return appended, as a terminal's Enter would send.
    std::vector<std::uint8_t> bytes(window.answer_text.begin(), window.answer_text.end());
    bytes.push_back('\r');
    // The typed text is wiped in place before clearing, so the secret does not stay in the
    // string's buffer.
    OPENSSL_cleanse(window.answer_text.data(), window.answer_text.size());
    window.answer_text.clear();
    (void)window.answer_sender.send(std::move(bytes));
    // The answer itself is never written to the log; only a line break is added after the prompt.
    window.log.push_back('\n');
}

namespace {

// A new listing replaces remote_entries, so rows that hold remote indices or paths are closed.
// These are remote rename, remote delete and permissions; a new-folder row stays open.
void close_remote_rows(SftpWindow& window) {
    if (!window.dialog) return;
    if (auto* rename = std::get_if<dialog::Rename>(&*window.dialog); rename && rename->remote) window.dialog.reset();
    else if (auto* del = std::get_if<dialog::DeleteConfirm>(&*window.dialog); del && del->remote) window.dialog.reset();
    else if (std::holds_alternative<dialog::Permissions>(*window.dialog)) window.dialog.reset();
}

void finish_command(SftpWindow& window, std::string text, bool error) {
    window.status = std::move(text);
    window.status_is_error = error;
    window.busy = false;
    // Clearing busy re-enables remote actions, and clearing progress removes the bar.
    window.progress.reset();
}

}  // namespace

void apply_sftp_event(SftpWindow& window, SftpEvent event) {
    std::visit(
        [&](auto&& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Log>) {
                append_log(window.log, e.text);
            } else if constexpr (std::is_same_v<T, event::Connected>) {
                window.connected = true;
                window.remote_folder = e.home;
                window.remote_path_text = e.home;
                window.status = "Connected";
            } else if constexpr (std::is_same_v<T, event::Listing>) {
                window.remote_folder = e.folder;
                window.remote_path_text = e.folder;
                window.remote_entries = std::move(e.entries);
                window.remote_selection.clear();
                close_remote_rows(window);
                // A listing clears busy but leaves the status text as it was.
                window.busy = false;
            } else if constexpr (std::is_same_v<T, event::Progress>) {
                window.progress = TransferProgress{std::move(e.name), e.done, e.total};
            } else if constexpr (std::is_same_v<T, event::Done>) {
                finish_command(window, std::move(e.text), false);
                // The local pane is re-read after Done and Error, since a finished command may
                // have changed local files.
                refresh_local_pane(window);
            } else if constexpr (std::is_same_v<T, event::Error>) {
                finish_command(window, std::move(e.text), true);
                refresh_local_pane(window);
            } else if constexpr (std::is_same_v<T, event::Fatal>) {
                // closed_reason is set only by Fatal here, and take_sftp_events keeps it over the
                // generic "Disconnected".
                window.closed_reason = e.text;
                finish_command(window, std::move(e.text), true);
            }
        },
        std::move(event));
}

void take_sftp_events(SftpWindow& window) {
    while (auto event = window.event_receiver.try_recv()) apply_sftp_event(window, std::move(*event));
    // Disconnection is checked after every waiting event is applied, so a final Fatal lands before
    // the closed state.
    if (window.event_receiver.disconnected()) {
        window.busy = false;
        if (!window.closed_reason) {
            window.closed_reason = "Disconnected";
            window.status = "Disconnected";
        }
    }
}

WindowPlacement default_placement(std::uint64_t window_id, float screen_width) {
    // Windows cascade in six steps of 36 pixels by id. Id 7 gives k 1, so x is 96 and y is 106.
    // The width is the screen width less 300, held between 640 and 1040: a screen of 1200 gives
    // 900 and one of 800 gives 640.
    const float k = static_cast<float>(window_id % 6);
    return {60 + 36 * k, 70 + 36 * k, std::clamp(screen_width - 300, 640.0f, 1040.0f), 580};
}

std::string progress_text(const TransferProgress& progress) {
    return progress.name + ": " + format_size(progress.done) + " of " + format_size(progress.total);
}

float progress_fraction(const TransferProgress& progress) {
    // A zero total gives an empty bar instead of a division by zero; the clamp keeps done greater
    // than total at 1.
    if (progress.total == 0) return 0;
    return std::clamp(static_cast<float>(static_cast<double>(progress.done) / static_cast<double>(progress.total)), 0.0f,
                      1.0f);
}

std::string remote_parent(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(folder.substr(0, slash));
}

std::optional<std::string> valid_new_name(std::string_view text, bool remote) {
    const std::string name(base::trim_unicode(text));
    // Names are trimmed first. Empty, ".", ".." and any "/" are refused on both sides, and a
    // backslash only locally, so remote names may contain one.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    if (!remote && name.find('\\') != std::string::npos) return std::nullopt;
    return name;
}

std::string remote_delete_question(const SftpWindow& window) {
    const auto items = collect_selected_remote_paths(window);
    const auto folders = std::count_if(items.begin(), items.end(), [](const RemoteItem& i) { return i.is_folder; });
    if (folders > 0)
        return fmt::format("Delete {} item(s) from the server, including {} folder(s) and everything in them?",
                           items.size(), folders);
    return fmt::format("Delete {} file(s) from the server?", items.size());
}

std::string local_delete_question(const SftpWindow& window) {
    const std::size_t n = collect_selected_local_paths(window).size();
    std::size_t folders = 0;
    // Folders are counted from the selection itself. A link to a folder counts as a file, since
    // deletion removes only the link.
    for (std::size_t index : window.local_selection)
        if (index < window.local_entries.size() && window.local_entries[index].is_dir &&
            !window.local_entries[index].is_symlink)
            ++folders;
    if (folders > 0)
        return fmt::format(
            "Permanently delete {} item(s) from this computer, including {} folder(s) and everything in them?", n,
            folders);
    return fmt::format("Permanently delete {} file(s) from this computer?", n);
}

void click_row(std::vector<std::size_t>& selection, std::size_t index, bool shift, bool ctrl) {
    if (shift && !selection.empty()) {
        // The last selected index is the anchor. A shift-click selects the range to the clicked
        // row and pushes the anchor last, so it stays the anchor: {2} then shift-click 5 gives
        // {3,4,5,2}. With an empty selection, shift acts as a ctrl or plain click.
        const std::size_t anchor = selection.back();
        selection.clear();
        for (std::size_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
            if (i != anchor) selection.push_back(i);
        selection.push_back(anchor);
    } else if (ctrl) {
        // A ctrl-click toggles the row; a row added this way becomes the new anchor at the back.
        if (std::find(selection.begin(), selection.end(), index) != selection.end())
            std::erase(selection, index);
        else
            selection.push_back(index);
    } else {
        selection.assign(1, index);
    }
}

namespace {

const std::vector<base::FolderEntry>& rows_of(const SftpWindow& window, bool remote) {
    return remote ? window.remote_entries : window.local_entries;
}
const std::vector<std::size_t>& selection_of(const SftpWindow& window, bool remote) {
    return remote ? window.remote_selection : window.local_selection;
}

void set_status(SftpWindow& window, std::string text, bool error) {
    window.status = std::move(text);
    window.status_is_error = error;
}

std::string error_text(int err) { return base::os_error_text(err); }

}  // namespace

void open_new_folder_row(SftpWindow& window, bool remote) {
    window.dialog = dialog::NewFolder{remote};
    window.name_text.clear();
}

void open_rename_row(SftpWindow& window, bool remote) {
    const auto& selection = selection_of(window, remote);
    if (selection.empty()) return;
    const auto& rows = rows_of(window, remote);
    // Only the first selected row is renamed, and the box starts with its current name; a stale
    // index gives an empty box.
    const std::size_t index = selection.front();
    window.dialog = dialog::Rename{index, remote};
    window.name_text = index < rows.size() ? rows[index].name : std::string();
}

void open_delete_row(SftpWindow& window, bool remote) { window.dialog = dialog::DeleteConfirm{remote}; }

void open_permissions_row(SftpWindow& window) {
    if (window.remote_selection.empty()) return;
    dialog::Permissions row;
    for (const RemoteItem& item : collect_selected_remote_paths(window)) row.paths.push_back(item.path);
    const std::size_t first = window.remote_selection.front();
    // 0644 is used when the first selected entry has no known mode.
    std::uint32_t mode = 0644;
    if (first < window.remote_entries.size() && window.remote_entries[first].mode)
        mode = *window.remote_entries[first].mode & 07777;
    // The set-user, set-group and sticky bits of one file never spread to the others selected.
    if (row.paths.size() != 1) mode &= 0777;
    window.permission_mode = mode;
    window.dialog = std::move(row);
}

void set_permission_bit(SftpWindow& window, std::uint32_t bit, bool on) {
    // Checkbox edits touch only the 0777 bits; set-user, set-group and sticky bits already in
    // permission_mode are kept as they were.
    bit &= 0777;
    if (on) window.permission_mode |= bit;
    else window.permission_mode &= ~bit;
}

// For example, 0755 gives "0755" and 04755 gives "4755".
std::string permission_digits(std::uint32_t mode) { return fmt::format("{:04o}", mode & 07777); }

std::string permissions_label(const dialog::Permissions& row) {
    if (row.paths.size() == 1) return "Permissions:";
    return fmt::format("Permissions for {} items:", row.paths.size());
}

bool submit_name_row(SftpWindow& window) {
    if (!window.dialog) return false;
    bool remote = false;
    std::optional<std::size_t> rename_index;
    if (auto* row = std::get_if<dialog::NewFolder>(&*window.dialog)) remote = row->remote;
    else if (auto* row = std::get_if<dialog::Rename>(&*window.dialog)) remote = row->remote, rename_index = row->index;
    else return false;
    const auto name = valid_new_name(window.name_text, remote);
    // An invalid name, or a remote action while busy, leaves the row open and returns false so the
    // user can fix it.
    if (!name || (remote && window.busy)) return false;
    // The row is closed before acting, so the rename index below comes from the local copy, not
    // from the row.
    window.dialog.reset();
    if (remote && !rename_index) {
        send_sftp_command(window, command::MakeFolder{join_remote_path(window.remote_folder, *name)});
    } else if (remote) {
        // A rename index past the current listing closes the row and does nothing, still returning
        // true.
        if (*rename_index >= window.remote_entries.size()) return true;
        send_sftp_command(window,
                          command::RenameEntry{join_remote_path(window.remote_folder, window.remote_entries[*rename_index].name),
                                               join_remote_path(window.remote_folder, *name)});
    } else if (!rename_index) {
        make_local_folder(window, *name);
    } else {
        rename_local_entry(window, *rename_index, *name);
    }
    return true;
}

void confirm_delete(SftpWindow& window) {
    const auto* row = window.dialog ? std::get_if<dialog::DeleteConfirm>(&*window.dialog) : nullptr;
    if (!row) return;
    const bool remote = row->remote;
    // While busy, a remote delete is refused and the row stays open.
    if (remote && window.busy) return;
    window.dialog.reset();
    if (remote) {
        auto items = collect_selected_remote_paths(window);
        send_sftp_command(window, command::Delete{std::move(items)});
    } else {
        delete_local_selection(window);
    }
}

void apply_permissions(SftpWindow& window) {
    const auto* row = window.dialog ? std::get_if<dialog::Permissions>(&*window.dialog) : nullptr;
    if (!row || window.busy) return;
    // The paths are copied before reset because reset destroys the row they belong to.
    auto paths = row->paths;
    window.dialog.reset();
    send_sftp_command(window, command::SetPermissions{window.permission_mode, std::move(paths)});
}

void make_local_folder(SftpWindow& window, const std::string& name) {
    const fs::path path = window.local_folder / name;
    // mkdir's mode 0777 is further reduced by the process umask.
    if (::mkdir(path.c_str(), 0777) == 0) set_status(window, "Made folder " + path.string(), false);
    else set_status(window, "Cannot make " + path.string() + ": " + error_text(errno), true);
    refresh_local_pane(window);
}

void rename_local_entry(SftpWindow& window, std::size_t index, const std::string& name) {
    if (index >= window.local_entries.size()) return;
    const fs::path from = window.local_folder / base::local_name(window.local_entries[index]);
    const fs::path to = window.local_folder / name;
    // The check and the move are one step, so nothing at the new name (a dangling link, an entry
    // made a moment ago) is ever replaced.
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    int err = result == 0 ? 0 : errno;
    // These errors mean the file system cannot honour RENAME_NOREPLACE.
    if (result != 0 && (err == EINVAL || err == ENOSYS || err == ENOTSUP)) {
        // A file system that cannot refuse to replace: look first, then move.
        struct stat st {};
        // lstat does not follow links, so a dangling link at the new name still counts as
        // existing.
        if (::lstat(to.c_str(), &st) == 0) err = EEXIST;
        else err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    // EEXIST, from either path, becomes the "already exists" message.
    if (err == 0) set_status(window, "Renamed", false);
    else if (err == EEXIST) set_status(window, to.string() + " already exists", true);
    else set_status(window, "Cannot rename " + from.string() + ": " + error_text(err), true);
    refresh_local_pane(window);
}

namespace {

// Empties the folder open as `dir_fd` (which this closes), never entering a link: every folder
// below is opened with O_NOFOLLOW relative to its parent. 0 or the first error.
int empty_folder(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    // fdopendir failed, so dir_fd is still owned here and must be closed before returning.
    if (!dir) {
        int err = errno;
        ::close(dir_fd);
        return err;
    }
    int err = 0;
    while (err == 0) {
        // errno is reset so a null readdir can be told apart: 0 means the end of the folder,
        // anything else is an error.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link to a folder look like a link, so it is unlinked rather
        // than entered.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                err = errno;
                break;
            }
            // Each level of nesting adds one recursive call and one open descriptor until it
            // returns.
            err = empty_folder(child);
            if (err == 0 && ::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR) != 0) err = errno;
            // The folder changed: read it again from the start.
            if (err == 0) ::rewinddir(dir);
        } else if (::unlinkat(::dirfd(dir), e->d_name, 0) != 0) {
            err = errno;
        }
    }
    ::closedir(dir);
    return err;
}

int delete_local_path(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link named in the selection is removed itself, never its
    // target.
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        // empty_folder takes ownership of fd and closes it on every path.
        if (int err = empty_folder(fd)) return err;
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) == 0) return 0;
        // rmdir is tried only when unlink fails; on that path the rmdir error is the one reported.
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void delete_local_selection(SftpWindow& window) {
    const auto paths = collect_selected_local_paths(window);
    std::optional<std::string> failure;
    // Deletion stops at the first failure; items deleted before it stay deleted, and the failure
    // is the status shown.
    for (const fs::path& path : paths) {
        if (int err = delete_local_path(path)) {
            failure = "Cannot delete " + path.string() + ": " + error_text(err);
            break;
        }
    }
    if (failure) set_status(window, std::move(*failure), true);
    else set_status(window, fmt::format("Deleted {} item(s)", paths.size()), false);
    // The selection is cleared even after a failure, since the listing is re-read and the indices
    // may no longer match.
    window.local_selection.clear();
    refresh_local_pane(window);
}

void close_rows_of_side(SftpWindow& window, bool remote) {
    if (!window.dialog) return;
    // Only rows of the given side are closed. Permissions counts as remote, and a new-folder row
    // is never closed here.
    if (auto* row = std::get_if<dialog::Rename>(&*window.dialog); row && row->remote == remote) window.dialog.reset();
    else if (auto* row = std::get_if<dialog::DeleteConfirm>(&*window.dialog); row && row->remote == remote)
        window.dialog.reset();
    else if (remote && std::holds_alternative<dialog::Permissions>(*window.dialog)) window.dialog.reset();
}

void navigate_local_or_report(SftpWindow& window, const fs::path& path) {
    if (auto error = navigate_local_pane(window, path)) {
        set_status(window, std::move(*error), true);
        // On failure the path box is set back to the folder still shown.
        window.local_path_text = base::decode_utf8_lossy(window.local_folder.native());
    }
    if (window.dialog) {
        // Local rename and delete rows are closed whether or not navigation succeeded, as their
        // indices belong to the old listing.
        if (auto* row = std::get_if<dialog::Rename>(&*window.dialog); row && !row->remote) window.dialog.reset();
        else if (auto* row = std::get_if<dialog::DeleteConfirm>(&*window.dialog); row && !row->remote)
            window.dialog.reset();
    }
}

void local_up(SftpWindow& window) {
    const fs::path parent = window.local_folder.parent_path();
    // At the root the parent equals the folder itself, so nothing happens.
    if (parent.empty() || parent == window.local_folder) return;
    navigate_local_or_report(window, parent);
}

void local_home(SftpWindow& window) { navigate_local_or_report(window, base::expand_tilde("~")); }

void local_go(SftpWindow& window) {
    const std::string text(base::trim_unicode(window.local_path_text));
    if (!text.empty()) navigate_local_or_report(window, base::expand_tilde(text));
}

void remote_up(SftpWindow& window) {
    // Remote navigation only sends a listing; the folder changes when the Listing event arrives.
    if (!window.busy) send_sftp_command(window, command::List{remote_parent(window.remote_folder)});
}

void remote_refresh(SftpWindow& window) {
    if (!window.busy) send_sftp_command(window, command::List{window.remote_folder});
}

void remote_go(SftpWindow& window) {
    const std::string text(base::trim_unicode(window.remote_path_text));
    if (!window.busy && !text.empty()) send_sftp_command(window, command::List{text});
}

void activate_local_row(SftpWindow& window, std::size_t index) {
    if (index >= window.local_entries.size()) return;
    const auto& row = window.local_entries[index];
    // Folders are opened even while busy, since that is local; files upload only when idle, after
    // the selection is replaced by that row alone.
    if (row.is_dir) {
        navigate_local_or_report(window, window.local_folder / base::local_name(row));
    } else if (!window.busy) {
        window.local_selection.assign(1, index);
        upload_local_selection(window);
    }
}

void activate_remote_row(SftpWindow& window, std::size_t index) {
    // While busy, remote rows do nothing, whether folder or file.
    if (window.busy || index >= window.remote_entries.size()) return;
    const auto& row = window.remote_entries[index];
    if (row.is_dir) {
        send_sftp_command(window, command::List{join_remote_path(window.remote_folder, row.name)});
    } else {
        window.remote_selection.assign(1, index);
        download_remote_selection(window);
    }
}

bool take_dropped_files(SftpWindow& window, const std::vector<fs::path>& paths) {
    // Returns false, sending nothing, when the window is not browsing, is busy, or got no paths.
    if (!browsing(window) || window.busy || paths.empty()) return false;
    send_sftp_command(window, command::Upload{paths, window.remote_folder});
    return true;
}

}  // namespace tarnwick::sftp
