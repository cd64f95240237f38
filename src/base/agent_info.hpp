// The SSH agent that the program started itself: one process-wide record behind its own mutex,
// read by every connection that forwards or uses the agent and by the builders of child
// environments. Absent until the agent manager records one; an agent of the desktop session is
// never recorded here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarnwick::base {

struct AgentInfo {
    std::string socket_path;
    pid_t pid = 0;
    bool operator==(const AgentInfo&) const = default;
};

// A copy of the record.
std::optional<AgentInfo> agent_info();

// Replaces the record (nullopt clears it).
void set_agent_info(std::optional<AgentInfo> info);

// Runs `fn` on the record with its mutex held, for the agent manager, which must stop an agent
// and clear the record as one step. `fn` must not call the other functions of this file.
void with_agent_info_locked(const std::function<void(std::optional<AgentInfo>&)>& fn);

// True when the program started an agent.
bool has_own_agent();

// The started agent's socket, else SSH_AUTH_SOCK when it is set, valid UTF-8 and not empty.
std::optional<std::string> get_agent_socket_path();

// What a child's environment gets: nothing without a started agent, else SSH_AUTH_SOCK and
// SSH_AGENT_PID of that agent, in that order.
std::vector<std::pair<std::string, std::string>> get_agent_environment();

}  // namespace tarnwick::base
