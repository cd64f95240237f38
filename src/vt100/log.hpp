// The diagnostics of the screen model: everything it does not act on, at debug level.
#pragma once

#include "base/log.hpp"

namespace tarnwick::vt100 {

// The logger of the target "vt100::screen". Its debug calls format nothing unless debug is on.
inline spdlog::logger& screen_log() {
    static const std::shared_ptr<spdlog::logger> log = base::logger("vt100::screen");
    return *log;
}

}  // namespace tarnwick::vt100
