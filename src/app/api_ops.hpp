// The operation tables behind `dispatch_api_request`: the application operations, which need
// no tab, and the operations on the tab a request names. Each answers its request (or keeps
// it to answer later) and runs with the state locked.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "bbs/grouping.hpp"
#include "script/api_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

namespace api_ops {
// The two answers an operation gives.
inline void reply(script::ApiRequest& request, nlohmann::json result) {
    script::send_api_result(std::move(request.reply), std::move(result));
}
inline void fail(script::ApiRequest& request, std::string text) {
    script::send_api_error(std::move(request.reply), std::move(text));
}
}  // namespace api_ops

// One optional "+", then decimal digits only; none on anything else or an overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// "stream": the output from "position", or held until output comes ("wait").
void api_op_stream(AppState& state, TabEntry& entry, script::ApiRequest& request);

// False, leaving the request alone, when the op is no application operation.
bool run_application_op(AppState& state, ToolkitContext& toolkit, script::ApiRequest& request);
// False, leaving the request alone, when the op does not begin with "bbsdir."; loads the BBS
// directory before any of them.
bool run_bbs_directory_op(AppState& state, script::ApiRequest& request);
// False, leaving the request alone, when the op is no tab operation.
bool run_tab_op(AppState& state, ToolkitContext& toolkit, std::size_t index, script::ApiRequest& request);

// Each grouped row as the directory file writes its entry, with the row's group label as "group".
nlohmann::json bbs_rows_to_api_values(const std::vector<bbsdir::GroupedBbsRow>& rows);

// "dialog.file" requests wait in the script host; the frame opens the chooser for the oldest
// whenever no other chooser is open, and its answer (or its problem: no chooser) answers it.
void start_waiting_file_dialog(AppState& state, ToolkitContext& toolkit);
void answer_file_dialog(AppState& state, std::string path);

}  // namespace tarnwick::app
