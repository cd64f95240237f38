// The monotonic clock that transfer deadlines are kept against. Engines read it through this
// interface so that tests can step time instead of waiting for it.
#pragma once

#include "base/clock.hpp"

#include <chrono>

namespace tarnwick::transfer {

class Clock {
public:
    virtual ~Clock() = default;
    virtual base::Deadline now() const = 0;
};

// The real steady clock; one shared object that lives for the whole process.
const Clock& steady_clock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    base::Deadline now() const override { return now_; }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }
    void set(base::Deadline to) { now_ = to; }

private:
    base::Deadline now_ = base::SteadyClock::now();
};

}  // namespace tarnwick::transfer
