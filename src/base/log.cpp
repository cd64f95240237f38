/*
 * Returns one logger per target name. It reuses a logger spdlog already holds, otherwise it makes
 * one on a single shared standard-error sink at the level taken from the environment.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <mutex>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace tarnwick::base {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    static std::mutex mutex;
    // The lock makes the lookup and the registration one step, so two threads asking for a new
    // target cannot both create and register it.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto made = std::make_shared<spdlog::logger>(target, sink);
    const char* level = std::getenv("TARNWICK_LOG");
    made->set_level(level ? spdlog::level::from_str(level) : spdlog::level::warn);
    spdlog::register_logger(made);
    return made;
}

}  // namespace tarnwick::base
