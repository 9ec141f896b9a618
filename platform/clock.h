#pragma once
// The time an event loop's timers run by. The live clock is the steady
// clock; tests hand the loop a clock they move themselves
// (testing/fake_clock.h), so timed rules run in microseconds.
#include <chrono>
#include <functional>
#include <memory>

namespace yat::platform {

class Clock {
public:
    using Time = std::chrono::steady_clock::time_point;
    using Wake = std::function<void()>;

    virtual ~Clock() = default;
    virtual Time now() const = 0;
    // True when time passes by itself: a waiting loop sleeps until its next
    // deadline. A clock that is moved by hand calls its watchers instead.
    virtual bool passes_by_itself() const = 0;
    // Called after each move of a hand-moved clock; held weakly, so a loop
    // that goes away needs no unsubscribing.
    virtual void watch(std::weak_ptr<const Wake> wake) { (void)wake; }
};

// The steady clock, shared.
std::shared_ptr<Clock> steady_clock();

}  // namespace yat::platform
