// collect_agent_keys and parse_agent_env_value on any text: every key kept has a numeric size,
// and its pieces fit within the input.
#include "keys/agent.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& key : tarnwick::keys::collect_agent_keys(text)) {
        if (key.bits.empty() || key.bits.find_first_not_of("+0123456789") != std::string::npos)
            std::abort();
        if (key.bits.size() + key.fingerprint.size() + key.comment.size() + key.key_type.size() > size) std::abort();
    }
    for (std::string_view name : {"SSH_AUTH_SOCK", "SSH_AGENT_PID"})
        if (auto value = tarnwick::keys::parse_agent_env_value(text, name); value && value->size() + name.size() >= size)
            std::abort();
    return 0;
}
