// The simulated desktop's loop sleeps on a condition variable; tests make
// the application's build fail on demand with YAT_SIM_SHELL_FAIL=build.
#include <condition_variable>
#include <cstdlib>
#include <string>

#include "platform/loop_waiter.h"

namespace yat::platform {
namespace {

class ConditionWaiter : public LoopWaiter {
public:
    void wait(std::unique_lock<std::mutex>& lock, std::optional<Clock::Time> until, const Clock&) override {
        if (until) {
            cv_.wait_until(lock, *until);
        } else {
            cv_.wait(lock);
        }
    }
    void notify() override { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

}  // namespace

std::unique_ptr<LoopWaiter> make_loop_waiter() { return std::make_unique<ConditionWaiter>(); }

Status check_app_build() {
    if (const char* fail = std::getenv("YAT_SIM_SHELL_FAIL"); fail && std::string(fail) == "build") {
        return make_error("the simulated desktop refused to build the window shell", ErrorKind::Refused);
    }
    return ok_status();
}

}  // namespace yat::platform
