/*
 * Reads passwords from the keyring's command-line tool. Each run has a time limit, and the tool
 * can be replaced through an environment variable.
 */
#include "app/vault.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"

#include <cstdlib>

namespace tarnwick::app {

std::string secret_tool_path() {
    if (const char* tool = std::getenv("TARNWICK_SECRET_TOOL"); tool && base::is_valid_utf8(tool)) return tool;
    return "secret-tool";
}

std::optional<std::string> vault_lookup(const std::string& name) {
    base::ProcessSpec spec;
    spec.argv = {secret_tool_path(), "lookup", "application", "tarnwick", "credential", name};
    spec.capture_stderr = true;  // discarded
    spec.time_limit = kVaultToolLimit;
    auto result = base::run_process(spec);
    // A tool that cannot start, fails or exits non-zero gives nothing.
    if (!result || !result->success()) return std::nullopt;
    // Lossy decoding keeps a stored password that is not valid UTF-8 from failing the lookup.
    std::string password = base::decode_utf8_lossy(result->out);
    while (!password.empty() && password.back() == '\n') password.pop_back();
    return password;
}

bool vault_available() {
    base::ProcessSpec spec;
    spec.argv = {secret_tool_path(), "--version"};
    spec.time_limit = kVaultToolLimit;
    // Only whether the tool could be run counts; its exit status is not checked.
    return base::run_process(spec).has_value();
}

}  // namespace tarnwick::app
