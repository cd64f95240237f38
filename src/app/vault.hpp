// The password store, reached only through its command-line tool. Passwords travel on the
// tool's standard output, never on a command line, and are never logged.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarnwick::app {

// The callers hold the application lock, so a tool that hangs (a locked keyring waiting for
// an unlock prompt nobody answers) must not freeze the window for ever.
inline constexpr std::chrono::seconds kVaultToolLimit{10};

// TARNWICK_SECRET_TOOL when set and valid UTF-8 (even empty), else "secret-tool".
std::string secret_tool_path();

// The stored password of the credential, or nothing when the tool cannot be started, fails
// or runs out of time. Trailing line feeds are removed; an empty password is a password.
std::optional<std::string> vault_lookup(const std::string& name);

// Whether the tool can be started at all.
bool vault_available();

}  // namespace tarnwick::app
