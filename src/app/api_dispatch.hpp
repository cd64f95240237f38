// Where application-API requests end: which thread serves which operation, routing one request
// to its operation, the parameter readers, "stream" waits and the script dialogs. Everything
// runs with the state locked.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "script/api_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

inline constexpr const char* kTabGone = "Tab was closed or does not exist.";
inline constexpr const char* kUnknownBbsdirRequest = "Unknown bbsdir request.";

// The operations either thread serves at once; all others wait for the UI thread.
bool is_immediate_api_op(std::string_view op);

// The tab a selector names: none or "active" for the active tab, else a decimal tab id (one
// leading "+" allowed, nothing trimmed).
std::optional<std::size_t> resolve_api_tab(const AppState& state, const std::optional<std::string>& selector);
// {"id", "caption"} per tab, ids as strings of digits.
nlohmann::json list_tabs_for_api(const std::vector<TabEntry>& tabs);

// Parameter readers and conversions.
std::string param_text(const nlohmann::json& params, std::string_view key);
std::optional<double> param_number(const nlohmann::json& params, std::string_view key);
std::uint64_t to_unsigned_position(std::optional<double> number);
std::int64_t to_signed_coordinate(std::optional<double> number);
double to_wait_seconds(std::optional<double> number);

// Serves one request: answers it, or keeps it (a held "stream", a script dialog).
void dispatch_api_request(AppState& state, ToolkitContext& toolkit, script::ApiRequest request);
// Looks once at every held "stream" request and answers those whose time has come.
void serve_waiting_stream_requests(AppState& state, ToolkitContext& toolkit);

// The background pass's share: the immediate operations now, the others queued for the UI
// thread (with a repaint), then the held streams.
void serve_api_requests_in_background(AppState& state, ToolkitContext& toolkit);
// The frame's share: the UI queue, then whatever waits on the channel, then the held streams.
void serve_api_requests_in_frame(AppState& state, ToolkitContext& toolkit);

// The user's answer to the front script dialog.
enum class ScriptDialogButton : std::uint8_t { Ok, Cancel, Yes, No };
// Answers and removes the front dialog; `text` is the prompt field's text. False when none waits.
bool answer_script_dialog(AppState& state, ScriptDialogButton button, const std::string& text = {});

}  // namespace tarnwick::app
