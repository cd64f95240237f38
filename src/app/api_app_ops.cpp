// The operations that need no tab: the program's version, tabs and saved sessions, opening
// connected tabs, quitting, the clipboard and the script dialogs.
#include "app/api_dispatch.hpp"
#include "app/api_ops.hpp"
#include "app/chooser.hpp"
#include "app/session_actions.hpp"
#include "app/terminal_actions.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "script/api_profile.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

using script::ApiRequest;
using nlohmann::json;
using api_ops::fail;
using api_ops::reply;


// Queues a dialog for the UI and moves the request into it, so the script gets its reply only when
// answer_script_dialog answers the dialog. The title falls back to "Script", and the field starts
// filled with "default".
void api_op_dialog(AppState& state, ApiRequest& request, script::ScriptDialogKind kind) {
    script::PendingDialog dialog;
    dialog.title = param_text(request.params, "title");
    if (dialog.title.empty()) dialog.title = "Script";
    dialog.message = param_text(request.params, "message");
    dialog.default_text = param_text(request.params, "default");
    dialog.text = dialog.default_text;
    if (kind == script::ScriptDialogKind::Prompt) {
        const auto password = request.params.find("password");
        // Only a boolean true "password" turns a prompt into a password prompt; the other kinds
        // ignore it.
        if (password != request.params.end() && password->is_boolean() && password->get<bool>())
            kind = script::ScriptDialogKind::PasswordPrompt;
    }
    dialog.kind = kind;
    dialog.request = std::move(request);
    state.script_host.dialogs.push_back(std::move(dialog));
}

// The saved session "profileId" names: a non-negative whole number or a decimal text; any other
// value names none.
std::uint64_t profile_id_param(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Negative integers become 0, and unparsable text becomes 0 too. The lookup in api_op_connect
    // never matches 0.
    if (value.is_number_integer()) return std::uint64_t(std::max<std::int64_t>(value.get<std::int64_t>(), 0));
    if (value.is_string()) return parse_decimal_u64(value.get_ref<const std::string&>()).value_or(0);
    return 0;
}

void api_op_connect(AppState& state, ApiRequest& request) {
    config::SessionProfile profile;
    // "profileId" wins when both it and "profile" are given.
    if (const auto id_member = request.params.find("profileId"); id_member != request.params.end()) {
        const std::uint64_t id = profile_id_param(*id_member);
        const auto saved = std::find_if(state.settings.sessions.begin(), state.settings.sessions.end(),
                                        [&](const config::SessionProfile& p) { return id != 0 && p.id == id; });
        if (saved == state.settings.sessions.end()) {
            fail(request, "No saved session has that id.");
            return;
        }
        profile = *saved;
    } else if (const auto table = request.params.find("profile"); table != request.params.end() && table->is_object()) {
        // A table starts from the default session with id 0, and each member then patches it. The
        // first member that fails rejects the request, and nothing opens.
        profile = state.settings.default_session;
        profile.id = 0;
        // nlohmann's objects keep their keys in ascending byte order: the members apply in that order.
        for (const auto& [key, value] : table->items()) {
            if (auto patched = script::patch_profile_from_json(profile, key, value); !patched) {
                fail(request, std::move(patched.error()));
                return;
            }
        }
    } else {
        fail(request, "connect needs a profileId or a profile table.");
        return;
    }
    // The new tab's id is replied as a decimal string, matching list_tabs_for_api.
    auto opened = connect_profile(state, std::move(profile));
    if (!opened) fail(request, std::move(opened.error()));
    else reply(request, {{"id", std::to_string(*opened)}});
}

}  // namespace

bool run_application_op(AppState& state, ToolkitContext& toolkit, ApiRequest& request) {
    const std::string& op = request.op;
    // Returning false means the operation is not one of these, and dispatch_api_request then tries
    // the tab operations.
    if (op == "tabs") reply(request, {{"tabs", list_tabs_for_api(state.tabs)}});
    else if (op == "version") reply(request, {{"version", std::string(base::PROGRAM_VERSION)}});
    else if (op == "profiles") reply(request, {{"sessions", script::list_profiles_for_api(state.settings.sessions)}});
    else if (op == "quit") {
        // Answered now; the frame sees the flag afterwards and closes the window.
        reply(request, json::object());
        state.quit_requested = true;
    } else if (op == "connect") api_op_connect(state, request);
    else if (op == "dialog.prompt") api_op_dialog(state, request, script::ScriptDialogKind::Prompt);
    else if (op == "dialog.message") api_op_dialog(state, request, script::ScriptDialogKind::Message);
    else if (op == "dialog.confirm") api_op_dialog(state, request, script::ScriptDialogKind::Confirm);
    else if (op == "dialog.file") {
        // File dialog requests wait in order. Only the front one is shown, and
        // start_waiting_file_dialog does nothing while a chooser is busy.
        state.script_host.file_dialogs.push_back(std::move(request));
        start_waiting_file_dialog(state, toolkit);
    } else if (op == "clipboard.get") reply(request, {{"text", read_desktop_clipboard(state)}});
    else if (op == "clipboard.set") {
        // A non-string "text" is copied as its JSON text, through param_text.
        toolkit.copy_text(param_text(request.params, "text"));
        reply(request, json::object());
    } else return false;
    return true;
}

void start_waiting_file_dialog(AppState& state, ToolkitContext& toolkit) {
    auto& waiting = state.script_host.file_dialogs;
    // Shows the chooser for the front request only; the request stays queued until
    // answer_file_dialog pops it. serve_api_requests_in_frame calls this each frame, so the next
    // waiting request starts once the chooser is free.
    if (waiting.empty() || chooser_busy(state)) return;
    PendingChooser chooser;
    chooser.purpose = ChooserPurpose::ApiFile;
    FileDialog dialog;
    dialog.title = param_text(waiting.front().params, "title");
    start_chooser(state, toolkit, std::move(chooser), ChooserKind::Open, dialog);
}

void answer_file_dialog(AppState& state, std::string path) {
    auto& waiting = state.script_host.file_dialogs;
    // Answers the oldest waiting request, matching the order in which start_waiting_file_dialog
    // showed them.
    if (waiting.empty()) return;
    ApiRequest request = std::move(waiting.front());
    waiting.pop_front();
    // The chosen path is decoded as UTF-8 lossily, so a path that is not valid UTF-8 still gets a
    // text reply.
    reply(request, {{"path", base::decode_utf8_lossy(path)}});
}

}  // namespace tarnwick::app
