// The operations on one tab: reading its screen and output, typing into it, changing its
// settings, its log and its place, opening new tabs from it and its Zmodem uploads.
#include "app/api_dispatch.hpp"
#include "app/api_ops.hpp"
#include "app/detached_windows.hpp"
#include "app/session_actions.hpp"
#include "app/terminal_actions.hpp"
#include "base/text.hpp"
#include "config/key_mapping.hpp"
#include "config/validation.hpp"
#include "script/api_profile.hpp"
#include "tab/screen_text.hpp"
#include "tab/tab_transfers.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::app {

namespace {

using script::ApiRequest;
using nlohmann::json;
using api_ops::fail;
using api_ops::reply;


// The shared wording of every RDP refusal, e.g. "Sending text is not available for RDP sessions."
std::string rdp_refusal(std::string_view feature) { return fmt::format("{} is not available for RDP sessions.", feature); }

// Null when the tab has no emulator; callers then treat the screen as empty or missing.
const vt100::Screen* screen_of(const tab::Tab& tab) { return tab.emulator ? &tab.emulator->screen : nullptr; }

// Id 0 marks a profile that was never saved and is never looked up; any other id counts only when
// a stored session carries it.
bool saved_session_exists(const AppState& state, std::uint64_t id) {
    if (id == 0) return false;
    for (const config::SessionProfile& p : state.settings.sessions)
        if (p.id == id) return true;
    return false;
}

// Ids go out as decimal strings. Without a screen, rows, columns and the cursor come from
// default-constructed values.
void api_op_info(AppState& state, TabEntry& entry, ApiRequest& request) {
    const tab::Tab& tab = *entry.tab;
    json info = {{"id", std::to_string(entry.id)}, {"caption", tab.title}};
    vt100::GridSize size;
    vt100::Pos cursor;
    if (const vt100::Screen* screen = screen_of(tab)) {
        size = screen->active_grid().size;
        cursor = screen->active_grid().pos;
    }
    info["rows"] = size.rows;
    info["columns"] = size.cols;
    // The cursor is widened before the +1 so the add cannot wrap the narrow type; a zero-based
    // cursor at (0, 4) reports row 1, column 5.
    info["row"] = std::uint64_t(cursor.row) + 1;
    info["column"] = std::uint64_t(cursor.col) + 1;
    info["streamEnd"] = tab.output_stream.end();
    // "active" is true for any state but Disconnected, connecting included; "connected" also needs
    // the login to have finished.
    info["active"] = tab.connection_state != tab::ConnectionState::Disconnected;
    info["connected"] = tab.connection_state == tab::ConnectionState::Connected && tab.logged_in;
    info["status"] = tab.status_text;
    info["logging"] = tab.session_log.has_value();
    // An empty string when the tab's profile matches no stored session, including profiles with id
    // 0.
    info["profileId"] = saved_session_exists(state, tab.profile.id) ? std::to_string(tab.profile.id) : std::string();
    info["locked"] = false;
    info["encoding"] = tab.profile.encoding;
    reply(request, std::move(info));
}

// Coordinates are one-based and inclusive. On a 24x80 screen, top 2, bottom 3, left 1 and right 10
// start reading at column 0 with width 10. The reader skips one row and returns two rows joined by
// "\n".
void api_op_screen_region(TabEntry& entry, ApiRequest& request) {
    const std::int64_t top = to_signed_coordinate(param_number(request.params, "top"));
    const std::int64_t left = to_signed_coordinate(param_number(request.params, "left"));
    const std::int64_t bottom = to_signed_coordinate(param_number(request.params, "bottom"));
    const std::int64_t right = to_signed_coordinate(param_number(request.params, "right"));
    const vt100::Screen* screen = screen_of(*entry.tab);
    const vt100::GridSize size = screen ? screen->active_grid().size : vt100::GridSize{};
    // A tab without a screen fails here with the same message as bad coordinates.
    if (!screen || right > size.cols || bottom > size.rows || top < 1 || left < 1 || bottom < top || right < left) {
        fail(request, "Screen coordinates are out of range (one-based).");
        return;
    }
    // The checks above keep left - 1 and the width within the grid's columns before they narrow to
    // 16 bits.
    vt100::VisibleRowTexts rows(*screen, std::uint16_t(left - 1), std::uint16_t(right - left + 1));
    rows.skip(std::size_t(top - 1));
    std::string text;
    for (std::int64_t i = top; i <= bottom; ++i) {
        if (i > top) text += '\n';
        // A row the reader cannot give becomes empty text, so the answer still has bottom - top +
        // 1 lines.
        text += rows.next().value_or("");
    }
    reply(request, {{"text", std::move(text)}});
}

void api_op_selection(TabEntry& entry, ApiRequest& request) {
    std::string text;
    if (const vt100::Screen* screen = screen_of(*entry.tab))
        text = tab::current_selection_text(*screen, entry.view.selection).value_or("");
    reply(request, {{"text", std::move(text)}});
}

void api_op_zmodem_status(TabEntry& entry, ApiRequest& request) {
    // Busy while either a Zmodem session or a file transfer exists on the tab.
    reply(request, {{"active", entry.tab->zmodem.has_value() || entry.tab->transfer != nullptr}});
}

// `bytes` picks the "base64" parameter, decoded and sent raw, over "text", which goes through the
// text path. RDP tabs are refused before any parameter is read.
void api_op_send(TabEntry& entry, ApiRequest& request, bool bytes) {
    tab::Tab& tab = *entry.tab;
    if (tab.rdp) {
        fail(request, rdp_refusal("Sending text"));
        return;
    }
    std::string payload;
    if (bytes) {
        std::optional<std::string> decoded = base::base64_decode(param_text(request.params, "base64"));
        if (!decoded) {
            fail(request, "Invalid base64 data.");
            return;
        }
        payload = std::move(*decoded);
    } else {
        payload = param_text(request.params, "text");
    }
    bool sent = false;
    // A tab that is not connected answers "sent": false rather than failing.
    if (tab.connection_state == tab::ConnectionState::Connected) {
        // Empty input writes nothing and is no failure; otherwise a line held by a transfer
        // (or gone meanwhile) answers false, so the script learns its text went nowhere.
        if (payload.empty()) sent = !tab.zmodem && !tab.transfer;
        else sent = bytes ? tab::send_input(tab, payload) : tab::send_input_text(tab, payload);
    }
    reply(request, {{"sent", sent}});
}

void api_op_clear(TabEntry& entry, ApiRequest& request) {
    // Erase the display, then home the cursor. The escape is only fed when an emulator exists, but
    // the repaint is flagged either way.
    if (entry.tab->emulator) tab::feed_tab_screen(*entry.tab, "\x1b[2J\x1b[H");
    entry.tab->needs_repaint = true;
    reply(request, json::object());
}

void api_op_caption(TabEntry& entry, ApiRequest& request) {
    std::string value = param_text(request.params, "value");
    // An empty value puts back the title the profile itself gives.
    entry.tab->title = value.empty() ? config::profile_display_title(entry.tab->profile) : std::move(value);
    entry.tab->needs_repaint = true;
    reply(request, json::object());
}

void api_op_activate(AppState& state, ToolkitContext& toolkit, std::size_t index, ApiRequest& request) {
    // A detached tab gets its window focused; only when that reports false does the tab become the
    // main window's active tab.
    if (!focus_detached_window(state, toolkit, state.tabs[index].id)) state.active_tab = index;
    reply(request, json::object());
}

void api_op_action(AppState& state, ToolkitContext& toolkit, std::size_t index, ApiRequest& request) {
    const std::string action = param_text(request.params, "action");
    if (!config::is_shortcut_action(action)) {
        fail(request, "Unknown action: " + action);
        return;
    }
    // The answer goes out before the action runs, so it does not depend on what the action does.
    reply(request, json::object());
    // The action runs as if the tab were active; unless it moved the active tab itself, the
    // tab that was active is active again afterwards.
    const std::size_t remembered = state.active_tab;
    state.active_tab = index;
    run_button_action(state, toolkit, action, "");
    if (state.active_tab == index) {
        const std::size_t count = state.tabs.size();
        // For example, remembered 4 with three tabs left makes tab 2 active; with no tabs left the
        // index is 0.
        state.active_tab = count == 0 ? 0 : std::min(remembered, count - 1);
    }
}

void api_op_config_get(TabEntry& entry, ApiRequest& request) {
    auto value = script::profile_to_api_json(entry.tab->profile, param_text(request.params, "key"));
    // The lookup's own error text becomes the failure.
    if (!value) fail(request, std::move(value.error()));
    else reply(request, {{"value", std::move(*value)}});
}

void api_op_config_set(TabEntry& entry, ApiRequest& request) {
    const auto value_it = request.params.find("value");
    // A missing "value" patches with null. The patch works on a copy, so a failed patch or
    // validation leaves the tab untouched.
    const json value = value_it == request.params.end() ? json(nullptr) : *value_it;
    config::SessionProfile patched = entry.tab->profile;
    if (auto patch = script::patch_profile_from_json(patched, param_text(request.params, "key"), value); !patch) {
        fail(request, std::move(patch.error()));
        return;
    }
    // A script may not give a live tab (and, by "profile.save", the saved session) what the
    // dialogs refuse; a problem the tab's profile already had is not the script's doing.
    if (std::optional<std::string> problem = config::validate_profile(patched, false)) {
        // Fails only when the patched profile's problem differs from the one the current profile
        // already reports; the same message lets the patch through.
        if (config::validate_profile(entry.tab->profile, false) != problem) {
            fail(request, std::move(*problem));
            return;
        }
    }
    tab::apply_profile_to_tab(*entry.tab, patched);
    reply(request, json::object());
}

void api_op_profile_save(AppState& state, TabEntry& entry, ApiRequest& request) {
    const config::SessionProfile& profile = entry.tab->profile;
    for (config::SessionProfile& saved : state.settings.sessions) {
        // Id 0 never matches, so a tab that was never saved always reaches the failure below. A
        // match copies the live profile over the stored one and saves settings at once.
        if (profile.id == 0 || saved.id != profile.id) continue;
        saved = profile;
        persist_settings(state);
        reply(request, json::object());
        return;
    }
    fail(request, "This tab is not a saved session; save it first.");
}

void api_op_log_start(TabEntry& entry, ApiRequest& request) {
    tab::Tab& tab = *entry.tab;
    // A tab that is already logging answers "logging": true without starting a second log.
    if (!tab.session_log) {
        if (auto started = tab::start_logging(tab, std::nullopt); !started) {
            fail(request, std::move(started.error()));
            return;
        }
    }
    reply(request, {{"logging", true}});
}

void api_op_log_stop(TabEntry& entry, ApiRequest& request) {
    tab::stop_logging(*entry.tab);
    reply(request, json::object());
}

void api_op_disconnect(TabEntry& entry, ApiRequest& request) {
    tab::disconnect_tab(*entry.tab);
    reply(request, json::object());
}

void api_op_close(AppState& state, std::size_t index, ApiRequest& request) {
    // The reply goes first: a script in this tab hears it before the tab (and the script) go.
    reply(request, json::object());
    close_tab(state, index);
}

// The profile comes by value, so edits made for the new tab never touch this one. The answer is
// the new tab's id as a string.
void open_from_tab(AppState& state, config::SessionProfile profile, ApiRequest& request) {
    auto opened = connect_profile(state, std::move(profile));
    if (!opened) fail(request, std::move(opened.error()));
    else reply(request, {{"id", std::to_string(*opened)}});
}

void api_op_sftp(AppState& state, TabEntry& entry, ApiRequest& request) {
    config::SessionProfile profile = entry.tab->profile;
    if (profile.protocol != config::Protocol::Ssh2 && profile.protocol != config::Protocol::Sftp) {
        fail(request, "SFTP needs an SSH2 session.");
        return;
    }
    profile.protocol = config::Protocol::Sftp;
    // With id 0 the new tab is no saved session: its "profileId" is empty and "profile.save"
    // refuses it. It also never starts a log on connect, and its name reads "SFTP - " followed by
    // the host.
    profile.id = 0;
    profile.log_on_connect = false;
    profile.name = "SFTP - " + profile.hostname;
    open_from_tab(state, std::move(profile), request);
}

// stat follows links, so a link to a regular file passes; directories and paths stat cannot reach
// do not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void api_op_zmodem_upload(TabEntry& entry, ApiRequest& request) {
    std::vector<std::string> paths;
    // A missing or non-array "files" queues nothing and answers the current queue length.
    if (const auto files = request.params.find("files"); files != request.params.end() && files->is_array())
        paths = script::collect_json_strings(*files);
    // Every path is checked before any is queued, so one bad path queues none.
    for (const std::string& path : paths) {
        if (!is_regular_file(path)) {
            fail(request, "File not found: " + path);
            return;
        }
    }
    std::vector<std::string>& waiting = entry.tab->pending_upload_files;
    waiting.insert(waiting.end(), paths.begin(), paths.end());
    // The count covers the whole queue: two already waiting plus three new answers 5.
    reply(request, {{"queued", waiting.size()}});
}

void api_op_zmodem_cancel(TabEntry& entry, ApiRequest& request) {
    // The queue is emptied first and the running transfer cancelled after, leaving nothing to
    // send.
    entry.tab->pending_upload_files.clear();
    tab::cancel_file_transfer(*entry.tab);
    reply(request, json::object());
}

}  // namespace

// `index` must name an existing tab; it is not checked here. After "close", `entry` refers to an
// erased element, and nothing after the chain reads it.
bool run_tab_op(AppState& state, ToolkitContext& toolkit, std::size_t index, ApiRequest& request) {
    TabEntry& entry = state.tabs[index];
    const std::string& op = request.op;
    if (op == "info") api_op_info(state, entry, request);
    else if (op == "stream") api_op_stream(state, entry, request);
    else if (op == "screen.region") api_op_screen_region(entry, request);
    else if (op == "selection") api_op_selection(entry, request);
    else if (op == "config.get") api_op_config_get(entry, request);
    else if (op == "zmodem.status") api_op_zmodem_status(entry, request);
    else if (op == "send") api_op_send(entry, request, false);
    else if (op == "send.bytes") api_op_send(entry, request, true);
    else if (op == "clear") api_op_clear(entry, request);
    else if (op == "caption") api_op_caption(entry, request);
    else if (op == "activate") api_op_activate(state, toolkit, index, request);
    else if (op == "action") api_op_action(state, toolkit, index, request);
    else if (op == "config.set") api_op_config_set(entry, request);
    else if (op == "profile.save") api_op_profile_save(state, entry, request);
    else if (op == "log.start") api_op_log_start(entry, request);
    else if (op == "log.stop") api_op_log_stop(entry, request);
    else if (op == "disconnect") api_op_disconnect(entry, request);
    else if (op == "close") api_op_close(state, index, request);
    else if (op == "clone") open_from_tab(state, entry.tab->profile, request);
    else if (op == "sftp") api_op_sftp(state, entry, request);
    else if (op == "zmodem.upload") api_op_zmodem_upload(entry, request);
    else if (op == "zmodem.cancel") api_op_zmodem_cancel(entry, request);
    else return false;
    // True means the request was answered or kept to answer later.
    return true;
}

}  // namespace tarnwick::app
