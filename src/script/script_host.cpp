/*
 * Sets up and keeps the scripting state that `ScriptHost` holds. `start_script_host` starts the
 * API server, derives from it the environment that scripts are given, and writes the Python
 * modules beside the socket. The other functions serve the UI thread: they append to the bounded
 * Activity log, hand over queued API requests, and join the log for copying.
 */
#include "script/script_host.hpp"

namespace tarnwick::script {

ScriptHost start_script_host(std::function<void()> wake, ApiServerLimits limits) {
    ScriptHost host;
    auto server = start_api_server(std::move(wake), limits);
    if (!server) {
        // On failure the host has neither a server nor an environment, only this message.
        host.unavailable_message = std::string(kScriptingUnavailable) + ": " + server.error();
        return host;
    }
    ScriptEnvironment environment;
    environment.socket_path = server->socket_path;
    environment.token = server->token;
    environment.python_dir = python_dir_for(server->socket_path);
    environment.port = server->port;
    write_python_modules(environment.python_dir);
    host.environment = std::move(environment);
    host.server = std::move(*server);
    return host;
}

void push_output_line(ScriptHost& host, bool is_error, std::string text) {
    host.output.push_back(base::OutputLine{is_error, std::move(text)});
    ++host.output_count;
    while (host.output.size() > kOutputLogLimit) host.output.pop_front();
    host.output_dirty = true;
    if (is_error) host.output_visible = true;
}

std::vector<ApiRequest> drain_queued_api_requests(ScriptHost& host) {
    std::vector<ApiRequest> out(std::make_move_iterator(host.ui_queue.begin()), std::make_move_iterator(host.ui_queue.end()));
    host.ui_queue.clear();
    return out;
}

std::string output_log_text(const ScriptHost& host) {
    std::string text;
    for (std::size_t i = 0; i < host.output.size(); ++i) {
        if (i > 0) text += '\n';
        text += host.output[i].text;
    }
    return text;
}

}  // namespace tarnwick::script
