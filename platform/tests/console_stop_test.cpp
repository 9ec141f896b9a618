/*
 * Sends real signals to the test process and checks how they come out, through a registered
 * handler and through a blocking wait. Handler results cross threads, so a mutex and condition
 * variable guard them.
 */
#include "platform/console_stop.h"
#include "testing/patience.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace yat::platform {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleStopTest, SignalsArriveAsEventsOnAThreadOfTheirOwn) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ConsoleStop> seen;
    const auto test_thread = std::this_thread::get_id();
    bool on_other_thread = true;
    ASSERT_TRUE(on_console_stop([&](ConsoleStop stop) {
        std::lock_guard lock(mutex);
        // Accumulated with &&, so a single call on the test's thread is enough to fail the check.
        on_other_thread = on_other_thread && std::this_thread::get_id() != test_thread;
        seen.push_back(stop);
        cv.notify_all();
    }));
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGTERM);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, yat::testkit::patience, [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<ConsoleStop>{ConsoleStop::Interrupt, ConsoleStop::Terminate}));
    EXPECT_TRUE(on_other_thread);
    // Released before the handler is replaced, because a handler call still in progress needs this
    // mutex to finish.
    lock.unlock();
    ASSERT_TRUE(on_console_stop(nullptr));  // the handler's locals end here
}

TEST(ConsoleStopTest, WaitReturnsTheFirstStopOrNothingAfterItsLimit) {
    EXPECT_EQ(wait_console_stop(20ms), std::nullopt);
    // Raised until seen: one raised before the waiter took over would be lost.
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        while (!done) {
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(wait_console_stop(yat::testkit::patience), ConsoleStop::Terminate);
    // Set before the join, since the raiser loops until it sees the flag.
    done = true;
    raiser.join();
}

}  // namespace
}  // namespace yat::platform
