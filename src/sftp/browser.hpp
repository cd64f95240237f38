// What an SFTP browser window does, apart from drawing: taking in the worker's events, reading
// the connection log for prompts, placing the window, the texts of its tables and dialog rows,
// selection by clicks, and the actions of both panes (local ones carried out here at once,
// remote ones sent to the worker).
#pragma once

#include "sftp/window.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sftp {

// "1023 B", "1.5 KB", "1024.0 KB" (the unit is chosen first), "2048.0 TB".
std::string format_size(std::uint64_t bytes);
// "2024-03-05 09:07" in the local time zone; empty without a time; earlier than 1970 as 1970.
std::string format_modified(const std::optional<base::FileTime>& time);

// The log keeps at most this many bytes; past it, the last kLogKeep are kept.
inline constexpr std::size_t kLogLimit = 8000;
inline constexpr std::size_t kLogKeep = 6000;
// Appends connection output, cutting the front at a character boundary when it grows too long.
void append_log(std::string& log, std::string_view text);

struct PromptReading {
    bool showing = false;  // the log ends in a question or a prompt (":" or "?")
    bool secret = false;   // a password, passphrase or PIN: the field masks what is typed
};
PromptReading read_prompt(std::string_view log);
// True once per new prompt, while the answer field is empty: the field takes the keyboard then
// and only then, so terminals, dialogs and other browsers keep it otherwise.
bool take_answer_focus(SftpWindow& window, const PromptReading& prompt);
// Sends the typed answer and CR; the typed text is wiped from memory and never reaches the log.
void send_answer(SftpWindow& window);

// Applies one event of the worker; `take_sftp_events` drains the channel without waiting and
// notices a worker that has ended.
void apply_sftp_event(SftpWindow& window, SftpEvent event);
void take_sftp_events(SftpWindow& window);

// True while the browser view (panes) shows instead of the connection view.
inline bool browsing(const SftpWindow& window) { return window.connected && !window.closed_reason; }

// Where a window first appears (cascading by id) and how wide it first is, in points.
struct WindowPlacement {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
WindowPlacement default_placement(std::uint64_t window_id, float screen_width);
inline constexpr float kMinWindowWidth = 600;

// "big.iso: 1.5 MB of 3.0 MB" and the bar's fraction.
std::string progress_text(const TransferProgress& progress);
float progress_fraction(const TransferProgress& progress);

// The parent of a remote folder ("/" at the top).
std::string remote_parent(std::string_view folder);

// The name typed into a name row without surrounding white space, when it is a valid new name on
// that side: not empty, no "/", not "." or "..", and on this computer no "\".
std::optional<std::string> valid_new_name(std::string_view text, bool remote);

// The delete rows' questions, from the current selection.
std::string remote_delete_question(const SftpWindow& window);
std::string local_delete_question(const SftpWindow& window);

// Selection by a click on a row's name (not a double-click): Shift extends from the anchor,
// Ctrl toggles, else the row alone. The anchor is the last element.
void click_row(std::vector<std::size_t>& selection, std::size_t index, bool shift, bool ctrl);

// The action rows' buttons.
void open_new_folder_row(SftpWindow& window, bool remote);
void open_rename_row(SftpWindow& window, bool remote);
void open_delete_row(SftpWindow& window, bool remote);
void open_permissions_row(SftpWindow& window);
// A tick of the Permissions row: sets or clears one of the nine permission bits.
void set_permission_bit(SftpWindow& window, std::uint32_t bit, bool on);
// "0644": what Apply sends.
std::string permission_digits(std::uint32_t mode);
// "Permissions:" or "Permissions for 3 items:".
std::string permissions_label(const dialog::Permissions& row);

// The name row's submit; false when nothing may happen yet (invalid name, remote side busy) and
// the row stays open. Local actions run here; remote ones are sent.
bool submit_name_row(SftpWindow& window);
// The delete row's "Delete" and the permission row's "Apply"; both close the row.
void confirm_delete(SftpWindow& window);
void apply_permissions(SftpWindow& window);

// Local actions, each ending with `refresh_local_pane`.
void make_local_folder(SftpWindow& window, const std::string& name);
void rename_local_entry(SftpWindow& window, std::size_t index, const std::string& name);
void delete_local_selection(SftpWindow& window);

// Navigation of the panes.
void navigate_local_or_report(SftpWindow& window, const std::filesystem::path& path);
void local_up(SftpWindow& window);
void local_home(SftpWindow& window);
void local_go(SftpWindow& window);
void remote_up(SftpWindow& window);
void remote_refresh(SftpWindow& window);
void remote_go(SftpWindow& window);
// A pane's selection changed: that side's open Rename or Delete row (and on the server side a
// Permissions row) closes.
void close_rows_of_side(SftpWindow& window, bool remote);
// A double-click on a row.
void activate_local_row(SftpWindow& window, std::size_t index);
void activate_remote_row(SftpWindow& window, std::size_t index);

// Files dropped on this window; taken only while it browses and is idle.
bool take_dropped_files(SftpWindow& window, const std::vector<std::filesystem::path>& paths);

}  // namespace tarnwick::sftp
