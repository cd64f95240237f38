// Starting a script as a child process of a tab: the environment that tells it where the API
// is, its two output readers, the checks for its end, and the Python client modules it imports.
#pragma once

#include "base/channel.hpp"
#include "base/line_reader.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarnwick::script {

// Lines a script may have written before the host takes them; the script then waits.
inline constexpr std::size_t kScriptOutputQueue = 2000;
// A script that never ends its line is read in pieces of this size.
inline constexpr std::size_t kScriptLinePiece = 64 * 1024;

// What scripts are told about the API, fixed when the server started.
struct ScriptEnvironment {
    std::string socket_path;
    std::string token;
    std::string python_dir;
    std::optional<std::uint16_t> port;  // never set: the API has no TCP port
};

// One running script. Dropping it kills what is left of its process group and reaps the
// script, so neither a child of the script nor a reused process id is ever signalled by mistake.
class RunningScript {
public:
    RunningScript() = default;
    RunningScript(RunningScript&& other) noexcept { *this = std::move(other); }
    RunningScript& operator=(RunningScript&& other) noexcept;
    ~RunningScript();

    base::Receiver<base::OutputLine> output;
    pid_t pid = -1;  // also its process group
    std::string name;
    int exit_status = 0;  // raw wait status, valid once the exit was seen
    std::optional<std::chrono::steady_clock::time_point> exit_seen_at;
    bool output_closed = false;  // both readers have ended

    // Kills the script's whole process group (the script has not been reaped, so the group id
    // is still ours even when the script itself has ended).
    void kill_group() const;

private:
    void release();
};

// The part of a file name after its last dot, ASCII letters lowered; none for a name without a
// dot, a name whose only dot is its first character, and "..".
std::optional<std::string> script_extension(const std::string& file_name);

// Starts the script (its path already tilde-expanded) with the API environment. `stream_start`
// is given for logon scripts only. Fails with the message for the output log.
std::expected<RunningScript, std::string> launch_script_process(
    const ScriptEnvironment& environment, const std::string& path, const std::vector<std::string>& args,
    std::uint64_t tab_id, std::optional<std::uint64_t> stream_start,
    const std::vector<std::pair<std::string, std::string>>& session_environment);

// Every line waiting on the script's channel, and whether the channel has closed (both readers ended).
std::vector<base::OutputLine> drain_script_output_channel(RunningScript& script, bool& closed);
// Each line as an entry "name: line" of the same kind.
std::vector<base::OutputLine> prefix_script_output_lines(std::vector<base::OutputLine> lines, const std::string& name);
// Notes the script's exit without reaping it; true when the exit has been seen (now or before).
bool poll_script_exit(RunningScript& script, std::chrono::steady_clock::time_point now);
// Finished: the exit was seen and the output has ended, or a second has passed since the exit.
bool script_finished(const RunningScript& script, std::chrono::steady_clock::time_point now);
// "Finished name" or "Failed name (exit status: 3)"; kind 1 for a failure.
base::OutputLine script_end_line(const RunningScript& script);

// Writes "tarnwick.py" and "gorsell.py" into `python_dir` (created as needed); failures are
// ignored: scripts then fail to import the module.
void write_python_modules(const std::string& python_dir);
// The folder of the Python modules for a socket path: "python" beside the socket.
std::string python_dir_for(const std::string& socket_path);

}  // namespace tarnwick::script
