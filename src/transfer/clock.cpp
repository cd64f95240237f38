/*
 * Supplies the process-wide real clock behind the Clock interface.
 */
#include "transfer/clock.hpp"

namespace tarnwick::transfer {

namespace {
class SteadyClockSource final : public Clock {
public:
    base::Deadline now() const override { return base::SteadyClock::now(); }
};
}  // namespace

const Clock& steady_clock() {
    // Built on first use and kept to process end.
    static const SteadyClockSource clock;
    return clock;
}

}  // namespace tarnwick::transfer
