/*
 * Routes application-API requests from the script server's channel to their operations. A
 * background pass takes every waiting request, serves the operations in kImmediateOps at once, and
 * moves the rest to script_host.ui_queue with a repaint. The frame pass serves that queue and the
 * channel in full. dispatch_api_request tries the BBS directory operations, then the application
 * ones, then resolves the tab and tries the tab ones. A "stream" with a wait is parked in
 * waiting_streams and rechecked by every pass until output past its position, a disconnect or its
 * deadline lets it be answered.
 */
#include "app/api_dispatch.hpp"

#include "app/api_ops.hpp"
#include "app/session_actions.hpp"
#include "base/version.hpp"
#include "records/json_writer.hpp"
#include "script/api_profile.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace tarnwick::app {

namespace {

using script::ApiRequest;

// Immediate operations need not wait for a frame; everything else goes through the UI queue.
constexpr std::array<std::string_view, 12> kImmediateOps = {
    "tabs", "info", "send", "clear", "stream", "version", "profiles", "selection", "send.bytes", "config.get",
    "screen.region", "zmodem.status",
};

// Never empty: a missing or non-numeric position reads as 0.
std::optional<std::uint64_t> position_param(const nlohmann::json& params) {
    return to_unsigned_position(param_number(params, "position"));
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    // Accepts one leading '+' and then only digits. "+42" gives 42, while "", "+", "-1" and " 7"
    // give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Rejects a digit that would pass the 64-bit maximum, and checks before multiplying.
        // 18446744073709551615 is kept; 18446744073709551616 gives none.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void api_op_stream(AppState& state, TabEntry& entry, ApiRequest& request) {
    const tab::Tab& tab = *entry.tab;
    const std::uint64_t position = *position_param(request.params);
    const double wait = to_wait_seconds(param_number(request.params, "wait"));
    // Held only with a positive wait, no output past `position` yet, and a connection that is not
    // disconnected. Otherwise it is answered now with whatever output there is.
    if (wait > 0 && tab.output_stream.end() <= position && tab.connection_state != tab::ConnectionState::Disconnected) {
        // The wait is at most one second, so a held request lives at most that long past now.
        const auto deadline = monotonic_now(state) + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(wait));
        state.script_host.waiting_streams.push_back({std::move(request), deadline});
        return;
    }
    tab::StreamRead read = tab::read_output_stream(tab.output_stream, position);
    script::send_api_result(std::move(request.reply), {{"text", std::move(read.text)},
                                                        {"start", read.start},
                                                        {"end", tab.output_stream.end()},
                                                        {"truncated", read.truncated}});
}

namespace {

void serve_from_channel(AppState& state, ToolkitContext& toolkit, std::vector<ApiRequest>& out) {
    script::ScriptHost& host = state.script_host;
    // Without a server there is nothing to take.
    if (!host.server) return;
    (void)toolkit;
    while (std::optional<ApiRequest> request = host.server->requests.try_recv()) out.push_back(std::move(*request));
}

}  // namespace

bool is_immediate_api_op(std::string_view op) {
    for (std::string_view immediate : kImmediateOps)
        if (immediate == op) return true;
    return false;
}

std::optional<std::size_t> resolve_api_tab(const AppState& state, const std::optional<std::string>& selector) {
    // An absent selector or "active" means the active tab, and gives none when the active index is
    // out of range.
    if (!selector || *selector == "active") {
        if (state.active_tab < state.tabs.size()) return state.active_tab;
        return std::nullopt;
    }
    const std::optional<std::uint64_t> id = parse_decimal_u64(*selector);
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < state.tabs.size(); ++i)
        if (state.tabs[i].id == *id) return i;
    return std::nullopt;
}

nlohmann::json list_tabs_for_api(const std::vector<TabEntry>& tabs) {
    nlohmann::json list = nlohmann::json::array();
    for (const TabEntry& entry : tabs)
        list.push_back({{"id", std::to_string(entry.id)}, {"caption", entry.tab ? entry.tab->title : std::string()}});
    return list;
}

std::string param_text(const nlohmann::json& params, std::string_view key) {
    const auto it = params.find(key);
    // Missing and null both read as empty. Any other non-string value comes back as its compact
    // JSON text.
    if (it == params.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    std::string out;
    records::write_value_json_compact(*it, out);
    return out;
}

std::optional<double> param_number(const nlohmann::json& params, std::string_view key) {
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number()) return std::nullopt;
    // Integers are read as doubles too.
    return it->get<double>();
}

std::uint64_t to_unsigned_position(std::optional<double> number) {
    // Missing, NaN and negative numbers give 0. Fractions are cut toward zero, so 3.9 gives 3.
    if (!number || std::isnan(*number)) return 0;
    const double d = std::max(*number, 0.0);
    // Converting a double at or above 2^64 to uint64 is undefined, so such values saturate to the
    // maximum.
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(d);
}

std::int64_t to_signed_coordinate(std::optional<double> number) {
    if (!number || std::isnan(*number)) return 0;
    // The same saturation applies at ±2^63; -2^63 itself converts exactly.
    if (*number >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (*number < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(*number);
}

double to_wait_seconds(std::optional<double> number) {
    if (!number || std::isnan(*number)) return 0;
    // Clamped to [0, 1] seconds: 2.5 gives 1, and -3 gives 0.
    return std::min(std::max(*number, 0.0), 1.0);
}

void dispatch_api_request(AppState& state, ToolkitContext& toolkit, ApiRequest request) {
    // The order matters: a "bbsdir." op never reaches the tab lookup, and application ops need no
    // tab.
    if (run_bbs_directory_op(state, request)) return;
    if (run_application_op(state, toolkit, request)) return;
    const std::optional<std::size_t> index = resolve_api_tab(state, request.tab);
    // An unresolved selector and a tab entry without a tab object both get the closed-tab error.
    if (!index || !state.tabs[*index].tab) {
        script::send_api_error_text(std::move(request.reply), kTabGone);
        return;
    }
    if (run_tab_op(state, toolkit, *index, request)) return;
    // Reached only when no handler claimed the op.
    script::send_api_error(std::move(request.reply), "Unknown request: " + request.op);
}

void serve_waiting_stream_requests(AppState& state, ToolkitContext& toolkit) {
    // The list is moved out first so the loop can push still-waiting requests back onto the
    // member. clear() leaves the moved-from vector known to be empty.
    std::vector<script::WaitingStreamRequest> waiting = std::move(state.script_host.waiting_streams);
    state.script_host.waiting_streams.clear();
    const SteadyTime now = monotonic_now(state);
    for (script::WaitingStreamRequest& held : waiting) {
        const std::optional<std::size_t> index = resolve_api_tab(state, held.request.tab);
        // A request whose tab is gone is dispatched, so it gets the closed-tab error.
        bool serve = !index || !state.tabs[*index].tab;
        if (!serve) {
            const tab::Tab& tab = *state.tabs[*index].tab;
            serve = tab.output_stream.end() > *position_param(held.request.params) ||
                    tab.connection_state == tab::ConnectionState::Disconnected || now >= held.deadline;
        }
        if (!serve) {
            state.script_host.waiting_streams.push_back(std::move(held));
            continue;
        }
        // Without "wait", the stream is answered at once instead of being held again.
        held.request.params.erase("wait");
        dispatch_api_request(state, toolkit, std::move(held.request));
    }
}

void serve_api_requests_in_background(AppState& state, ToolkitContext& toolkit) {
    std::vector<ApiRequest> taken;
    serve_from_channel(state, toolkit, taken);
    bool queued = false;
    for (ApiRequest& request : taken) {
        if (is_immediate_api_op(request.op)) {
            dispatch_api_request(state, toolkit, std::move(request));
        } else {
            state.script_host.ui_queue.push_back(std::move(request));
            queued = true;
        }
    }
    // Repaints so that a frame runs soon and serves the queued requests.
    if (queued) toolkit.request_repaint({});
    serve_waiting_stream_requests(state, toolkit);
}

void serve_api_requests_in_frame(AppState& state, ToolkitContext& toolkit) {
    // Queued requests go first, so they keep their place ahead of newer ones from the channel.
    std::vector<ApiRequest> taken = script::drain_queued_api_requests(state.script_host);
    serve_from_channel(state, toolkit, taken);
    for (ApiRequest& request : taken) dispatch_api_request(state, toolkit, std::move(request));
    serve_waiting_stream_requests(state, toolkit);
    // Starts the next waiting file dialog if the chooser is free.
    start_waiting_file_dialog(state, toolkit);
}

bool answer_script_dialog(AppState& state, ScriptDialogButton button, const std::string& text) {
    auto& dialogs = state.script_host.dialogs;
    if (dialogs.empty()) return false;
    script::PendingDialog dialog = std::move(dialogs.front());
    dialogs.pop_front();
    nlohmann::json result;
    switch (dialog.kind) {
    case script::ScriptDialogKind::Prompt:
    case script::ScriptDialogKind::PasswordPrompt:
        // Only OK returns the typed text; any other button cancels with empty text.
        if (button == ScriptDialogButton::Ok) result = {{"cancelled", false}, {"text", text}};
        else result = {{"cancelled", true}, {"text", ""}};
        break;
    // A message reports "OK" whatever the button.
    case script::ScriptDialogKind::Message: result = {{"button", "OK"}}; break;
    // Confirm answers yes for Yes or OK.
    case script::ScriptDialogKind::Confirm: result = {{"yes", button == ScriptDialogButton::Yes || button == ScriptDialogButton::Ok}}; break;
    }
    // The reply goes to the request kept in the dialog since api_op_dialog queued it.
    script::send_api_result(std::move(dialog.request.reply), result);
    return true;
}

}  // namespace tarnwick::app
