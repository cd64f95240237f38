// What the key tools share when they run an OpenSSH or password-store program: each runs in a
// session of its own (no terminal to ask on), with nothing on standard input unless it is given,
// and under a time limit, because a tool that waits for an answer nobody can give would
// otherwise hold its caller for ever.
#pragma once

#include "base/process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::keys {

// How long each tool may run before it is stopped.
struct ToolLimits {
    std::chrono::milliseconds ssh_add{std::chrono::seconds(30)};
    std::chrono::milliseconds ssh_agent{std::chrono::seconds(10)};
    std::chrono::milliseconds vault{std::chrono::seconds(10)};
    std::chrono::milliseconds keygen_ed25519{std::chrono::seconds(60)};
    // Large RSA keys take minutes on a slow machine.
    std::chrono::milliseconds keygen_rsa{std::chrono::minutes(30)};
};

ToolLimits tool_limits();
// Tests shorten the limits to see a stopped tool quickly.
void set_tool_limits(const ToolLimits& limits);

// "{tool} did not finish in time and was stopped."
std::string timed_out_text(std::string_view tool);

// A tool run: argv only, a new session, standard input from the null device, both outputs
// captured, and the limit.
base::ProcessSpec tool_spec(std::vector<std::string> argv, std::chrono::milliseconds limit);

// The operating system's reason inside an error of `run_process` for `program`: what follows
// "could not be started: ", or the reason a program that was not found gives.
std::string start_failure_reason(const std::string& program, const std::string& error);

// Standard error or output of a tool as shown to the user: UTF-8 with invalid bytes replaced,
// white space trimmed at both ends.
std::string tool_text(std::string_view bytes);

// The private folder that holds the askpass script (and whatever else a run needs), removed
// with everything in it when the object goes, whatever the outcome of the run.
class AskpassFolder {
public:
    // The error is that of `write_askpass_script`.
    static std::expected<AskpassFolder, std::string> make();
    AskpassFolder(AskpassFolder&& other) noexcept;
    AskpassFolder& operator=(AskpassFolder&&) = delete;
    AskpassFolder(const AskpassFolder&) = delete;
    ~AskpassFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit AskpassFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tarnwick::keys
