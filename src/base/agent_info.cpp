/*
 * Keeps the program's own SSH agent record behind one mutex. Readers get copies, from which the
 * socket path and the child environment are derived. Only the socket path falls back to
 * SSH_AUTH_SOCK.
 */
#include "base/agent_info.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
#include <mutex>

namespace tarnwick::base {

namespace {
std::mutex agent_mutex;
std::optional<AgentInfo> agent_record;
}  // namespace

std::optional<AgentInfo> agent_info() {
    std::lock_guard lock(agent_mutex);
    // Returns a copy, so callers use it without the lock.
    return agent_record;
}

void set_agent_info(std::optional<AgentInfo> info) {
    std::lock_guard lock(agent_mutex);
    agent_record = std::move(info);
}

void with_agent_info_locked(const std::function<void(std::optional<AgentInfo>&)>& fn) {
    std::lock_guard lock(agent_mutex);
    // The mutex is not recursive, so calling another function of this file from `fn` would
    // deadlock.
    fn(agent_record);
}

bool has_own_agent() { return agent_info().has_value(); }

std::optional<std::string> get_agent_socket_path() {
    // A started agent wins over an inherited SSH_AUTH_SOCK.
    if (auto own = agent_info()) return own->socket_path;
    const char* env = std::getenv("SSH_AUTH_SOCK");
    if (env && *env && is_valid_utf8(env)) return std::string(env);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> get_agent_environment() {
    auto own = agent_info();
    if (!own) return {};
    return {{"SSH_AUTH_SOCK", own->socket_path}, {"SSH_AGENT_PID", std::to_string(own->pid)}};
}

}  // namespace tarnwick::base
