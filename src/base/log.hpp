// Logging through named targets such as "vt100::screen". Secrets never go to a log.
#pragma once

#include <memory>
#include <spdlog/spdlog.h>
#include <string>

namespace tarnwick::base {

// The logger for a target, created on first use. Writes to standard error at the level of
// TARNWICK_LOG (trace, debug, info, warn, error, off; "warn" when unset).
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace tarnwick::base
