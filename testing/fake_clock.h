#pragma once
// A clock the test moves by hand, for event loops with timers
// (AppBuilder::clock). advance() wakes every loop that watches it; a loop runs
// the timers that became due before the work posted after the advance.
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace yat::testkit {

class FakeClock : public platform::Clock {
public:
    Time now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool passes_by_itself() const override { return false; }
    void watch(std::weak_ptr<const Wake> wake) override {
        std::lock_guard lock(mutex_);
        watchers_.push_back(std::move(wake));
    }

    void advance(std::chrono::nanoseconds by) {
        std::vector<std::shared_ptr<const Wake>> wakes;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
            for (const auto& w : watchers_) {
                if (auto live = w.lock()) wakes.push_back(std::move(live));
            }
        }
        for (const auto& wake : wakes) (*wake)();
    }

private:
    mutable std::mutex mutex_;
    Time now_{};  // starts at the clock's epoch
    std::vector<std::weak_ptr<const Wake>> watchers_;
};

}  // namespace yat::testkit
