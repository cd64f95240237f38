// The SSH agent that the program started itself: one process-wide record behind its own lock.
// Lower layers read it to hand the agent to children; the key tools set and clear it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::base {

struct AgentInfo {
    std::string socket_path;  // SSH_AUTH_SOCK
    long pid = 0;             // SSH_AGENT_PID
};

// Sets (or, with nullopt, clears) the record.
void set_agent_info(std::optional<AgentInfo> info);
std::optional<AgentInfo> agent_info();

// ("SSH_AUTH_SOCK", path) and ("SSH_AGENT_PID", pid), in that order; empty without an own agent.
std::vector<std::pair<std::string, std::string>> get_agent_environment();

// True when the program started the agent it manages.
bool has_own_agent();

// The own agent's socket; else SSH_AUTH_SOCK when set, valid UTF-8 and not empty; else nothing.
std::optional<std::string> get_agent_socket_path();

}  // namespace tarnwick::base
