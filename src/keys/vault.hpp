// The password store, reached only through its command-line tool. Passwords travel on the
// tool's standard input or output, never on a command line, and are never logged.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tarnwick::keys {

// TARNWICK_SECRET_TOOL when set and valid UTF-8 (even empty), else "secret-tool"; read afresh
// at every call.
std::string secret_tool_path();

// Whether the tool can be started at all, whatever it answers.
bool vault_available();

// Stores the password of the credential `name`. The error is a sentence for the user.
std::expected<void, std::string> vault_store(const std::string& name, const std::string& password);

// The stored password of the credential, or nothing when the tool cannot be started, fails
// or runs out of time. Trailing line feeds are removed; an empty password is a password.
std::optional<std::string> vault_lookup(const std::string& name);

// Forgets the credential's password; every failure is ignored.
void vault_clear(const std::string& name);

}  // namespace tarnwick::keys
