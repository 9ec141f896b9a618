#pragma once
// How an event loop sleeps between pieces of work: the backend's part of
// the loop (shell_loop.cpp holds the queue and the timers). The simulated
// desktop waits on a condition variable; a Win32 backend dispatches the
// window messages of the loop thread while it waits.
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "platform/clock.h"

namespace yat::platform {

class LoopWaiter {
public:
    virtual ~LoopWaiter() = default;
    // Called on the loop thread with `lock` held; returns with it held, after
    // notify(), at `until` by `clock` (when given) or spuriously.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::optional<Clock::Time> until, const Clock& clock) = 0;
    // Any thread, with or without the loop's lock.
    virtual void notify() = 0;
};

std::unique_ptr<LoopWaiter> make_loop_waiter();
// The backend's refusal to build an application (the simulated desktop's
// failure on demand); ok on a real desktop.
Status check_app_build();

}  // namespace yat::platform
