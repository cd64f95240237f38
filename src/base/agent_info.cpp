#include "base/agent_info.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
#include <mutex>

namespace tarnwick::base {

namespace {
std::mutex agent_mutex;
std::optional<AgentInfo> agent_record;
}  // namespace

void set_agent_info(std::optional<AgentInfo> info) {
    std::lock_guard lock(agent_mutex);
    agent_record = std::move(info);
}

std::optional<AgentInfo> agent_info() {
    std::lock_guard lock(agent_mutex);
    return agent_record;
}

std::vector<std::pair<std::string, std::string>> get_agent_environment() {
    std::lock_guard lock(agent_mutex);
    if (!agent_record) return {};
    return {{"SSH_AUTH_SOCK", agent_record->socket_path}, {"SSH_AGENT_PID", std::to_string(agent_record->pid)}};
}

bool has_own_agent() {
    std::lock_guard lock(agent_mutex);
    return agent_record.has_value();
}

std::optional<std::string> get_agent_socket_path() {
    {
        std::lock_guard lock(agent_mutex);
        if (agent_record) return agent_record->socket_path;
    }
    const char* inherited = std::getenv("SSH_AUTH_SOCK");
    if (!inherited || !*inherited) return std::nullopt;
    std::string path = inherited;
    if (!is_valid_utf8(path)) return std::nullopt;
    return path;
}

}  // namespace tarnwick::base
