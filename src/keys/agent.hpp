// The user's OpenSSH agent, driven only through ssh-agent and ssh-add run as children: start an
// agent of our own (stopped when the program ends), list, add and remove keys (files and PKCS#11
// tokens), and lock and unlock it. An agent of the desktop session is used as it is and never
// stopped. Every operation blocks on its tool, each tool under a time limit.
#pragma once

#include "base/agent_info.hpp"
#include "base/process.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::keys {

using base::get_agent_environment;
using base::get_agent_socket_path;
using base::has_own_agent;

// One key line of `ssh-add -l`, every field as printed.
struct AgentKey {
    std::string bits;         // an unsigned 32-bit decimal number, "+" allowed
    std::string fingerprint;  // "SHA256:..." in OpenSSH's default form
    std::string comment;      // possibly empty, possibly with spaces
    std::string key_type;     // the text in the last parentheses, or empty
    bool operator==(const AgentKey&) const = default;
};

// The answer of one listing.
struct AgentStatus {
    struct NotRunning {
        bool operator==(const NotRunning&) const = default;
    };
    struct Keys {
        std::vector<AgentKey> keys;
        bool operator==(const Keys&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    std::variant<NotRunning, Keys, Locked, Error> value;
    bool operator==(const AgentStatus&) const = default;
};

// A success text (shown as it is, possibly empty) or an error text.
using AgentResult = std::expected<std::string, std::string>;

// What the user sees when an operation meets an agent we locked.
inline constexpr std::string_view kAgentLockedText = "The agent is locked. Unlock it with its password to use its keys.";

AgentStatus agent_status();

// Starts an agent of our own; one started before is stopped first.
AgentResult agent_start();
// Stops the agent we started, if any, by signalling the very process we started (never a
// process that took over its number); runs no child and never fails visibly.
void agent_stop();

AgentResult agent_add_key(const std::string& path, const std::string& passphrase, std::uint32_t lifetime_seconds,
                          bool confirm);
AgentResult agent_remove_key(const std::string& fingerprint);
AgentResult agent_remove_all_keys();
AgentResult agent_add_smartcard(const std::string& library, const std::string& pin);
AgentResult agent_remove_smartcard(const std::string& library);
AgentResult agent_lock(const std::string& password);
AgentResult agent_unlock(const std::string& password);

// ssh-add with our agent's environment, null input, both outputs captured, in a session of its
// own and under its time limit; the arguments are appended by the caller.
base::ProcessSpec ssh_add_command();

// Runs ssh-add with the arguments; a non-empty secret is given as the askpass answer at most
// `answers` times (0 to 9), an empty one makes ssh-add ask nobody.
AgentResult run_ssh_add(const std::vector<std::string>& args, const std::string& secret, unsigned answers);

// The value of `name` in `ssh-agent -s` output ("NAME=value;" pieces), unquoted as printed.
std::optional<std::string> parse_agent_env_value(std::string_view output, std::string_view name);

std::optional<AgentKey> parse_agent_key_line(std::string_view line);
// The keys of the lines that parse, in order; other lines are skipped.
std::vector<AgentKey> collect_agent_keys(std::string_view output);

}  // namespace tarnwick::keys
