// The loop thread sleeps in MsgWaitForMultipleObjectsEx and dispatches its
// windows' messages while it waits, so window procedures run on the loop.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/loop_waiter.h"

namespace yat::platform {
namespace {

// Waits end on a notify, a window message or the deadline, and wait returns with the lock held
// again, so callers must recheck why they woke.
class MessageWaiter : public LoopWaiter {
public:
    MessageWaiter() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~MessageWaiter() override { CloseHandle(event_); }

    void wait(std::unique_lock<std::mutex>& lock, std::optional<Clock::Time> until, const Clock& clock) override {
        DWORD timeout = INFINITE;
        if (until) {
            // Rounded up: 0.4 ms left waits 1 ms rather than spinning on 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - clock.now()).count();
            // A past deadline gives 0; one two hours off wakes after one hour, before `until`.
            timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, 3'600'000));
        }
        // Window procedures run unlocked; a notify before the wait begins keeps the event set, so
        // it is not lost.
        lock.unlock();
        MsgWaitForMultipleObjectsEx(1, &event_, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        lock.lock();
    }
    void notify() override { SetEvent(event_); }

private:
    HANDLE event_;
};

}  // namespace

std::unique_ptr<LoopWaiter> make_loop_waiter() { return std::make_unique<MessageWaiter>(); }
Status check_app_build() { return ok_status(); }

}  // namespace yat::platform
