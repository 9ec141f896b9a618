/*
 * Supplies the live clock: one shared object over the steady clock, so loop timers ignore changes
 * to the wall time.
 */
#include "platform/clock.h"

namespace yat::platform {
namespace {

class SteadyClock : public Clock {
public:
    Time now() const override { return std::chrono::steady_clock::now(); }
    bool passes_by_itself() const override { return true; }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace yat::platform
