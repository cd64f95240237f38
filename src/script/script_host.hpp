// The scripting part of the application state: the API server and what scripts are told about
// it, the running scripts by tab, the Activity log, the Run Script dialog's fields, and the API
// requests that wait (for the UI thread, for output, for the user's answer).
#pragma once

#include "base/line_reader.hpp"
#include "script/api_server.hpp"
#include "script/script_launch.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::script {

inline constexpr std::size_t kOutputLogLimit = 2000;
inline constexpr std::string_view kScriptingUnavailable = "Scripting is unavailable";

// A "stream" request held until output arrives, its tab ends or the deadline passes.
struct WaitingStreamRequest {
    ApiRequest request;
    std::chrono::steady_clock::time_point deadline;
};

// What a script's dialog asks; the numbers are the message box's kinds.
enum class ScriptDialogKind : std::uint8_t { Prompt = 0, PasswordPrompt = 1, Message = 2, Confirm = 4 };

// A "dialog." request waiting for the user's answer.
struct PendingDialog {
    ApiRequest request;
    std::string title;
    std::string message;
    std::string default_text;  // the prompts' field starts with it
    std::string text;          // the prompt field, from default_text on
    ScriptDialogKind kind = ScriptDialogKind::Message;
};

struct ScriptHost {
    std::optional<ApiServer> server;
    std::optional<ScriptEnvironment> environment;
    std::optional<std::string> unavailable_message;
    std::map<std::uint64_t, RunningScript> running;
    std::deque<base::OutputLine> output;  // the Activity log, oldest first
    bool output_visible = false;
    bool output_dirty = false;
    std::uint64_t output_count = 0;  // entries ever appended; the newest is number output_count - 1
    std::string dialog_path;
    std::string dialog_args;
    std::string dialog_error;
    // API requests: taken by the background thread for the UI thread, held streams, dialogs.
    std::deque<ApiRequest> ui_queue;
    std::vector<WaitingStreamRequest> waiting_streams;
    std::deque<PendingDialog> dialogs;
    // "dialog.file" requests, oldest first; the oldest has the file chooser while one is open.
    std::deque<ApiRequest> file_dialogs;
};

// Starts the API server and writes the Python modules. When the server cannot start, the host
// keeps "Scripting is unavailable: " and the reason, and scripting stays off.
ScriptHost start_script_host(std::function<void()> wake, ApiServerLimits limits = {});

// Appends to the Activity log (the newest 2000 entries are kept); an error line brings the
// pane into view.
void push_output_line(ScriptHost& host, bool is_error, std::string text);

// The queued requests for the UI thread, oldest first; the queue is left empty.
std::vector<ApiRequest> drain_queued_api_requests(ScriptHost& host);

// The whole log as one text, entries joined with "\n" (none after the last), for Copy All.
std::string output_log_text(const ScriptHost& host);

}  // namespace tarnwick::script
