/*
 * Shared helpers for running the key tools: a mutex-guarded set of time limits copied out on each
 * read, the process spec every tool run starts from, and the turning of runner errors and raw
 * output into user text. It also has a folder owner that deletes the askpass folder when it goes.
 * Callers build a spec with tool_spec and a limit from tool_limits, run it, and pass failures
 * through start_failure_reason or tool_text.
 */
#include "keys/tool_run.hpp"

#include "base/askpass.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

namespace tarnwick::keys {

namespace {
std::mutex limits_mutex;
ToolLimits limits;
}  // namespace

// Returns a copy, so a running tool keeps its limit even if set_tool_limits runs meanwhile.
ToolLimits tool_limits() {
    std::lock_guard lock(limits_mutex);
    return limits;
}

void set_tool_limits(const ToolLimits& given) {
    std::lock_guard lock(limits_mutex);
    limits = given;
}

std::string timed_out_text(std::string_view tool) { return fmt::format("{} did not finish in time and was stopped.", tool); }

base::ProcessSpec tool_spec(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    base::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.new_session = true;
    spec.capture_stdout = true;
    spec.capture_stderr = true;
    spec.time_limit = limit;
    return spec;
}

// For "ssh-add" and "ssh-add could not be started: Permission denied" the result is "Permission
// denied"; any other wording gives the not-found reason.
std::string start_failure_reason(const std::string& program, const std::string& error) {
    const std::string prefix = program + " could not be started: ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
    // The runner looks the program up itself and reports a missing one in a sentence of its own.
    return base::os_error_text(ENOENT);
}

std::string tool_text(std::string_view bytes) {
    return std::string(base::trim_unicode(base::decode_utf8_lossy(bytes)));
}

std::expected<AskpassFolder, std::string> AskpassFolder::make() {
    auto folder = base::write_askpass_script();
    if (!folder) return std::unexpected(folder.error());
    return AskpassFolder(std::move(*folder));
}

// The moved-from path is cleared, so only one object removes the folder.
AskpassFolder::AskpassFolder(AskpassFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

AskpassFolder::~AskpassFolder() {
    if (path_.empty()) return;
    // Removal errors are swallowed, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnwick::keys
