/*
 * Runs the application loop and checks the order in which setup, posted work, events, timers and
 * exit take effect. Callbacks append words to a shared trace, registered with the app as managed
 * state, and the tests compare it with the expected order. Tests of setup and exit run the loop on
 * the test's own thread until something asks it to exit. Most timer tests use a helper that runs
 * the loop on a second thread with a fake clock, so time moves only when the test moves it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "testing/fake_clock.h"

namespace yat::platform {
namespace {

// Holds the ordered trace, without a lock: it is changed on the loop thread and read either there
// or after the loop has ended.
struct Counter {
    std::vector<std::string> trace;
};

// Builds an app that returns its exit code from run_loop instead of ending the test process. The
// caller keeps its own pointer to the state, so the trace can be read after the run.
App build(SetupHook setup, std::shared_ptr<Counter> state) {
    auto app = AppBuilder::default_builder()
                   .manage(state)
                   .setup(std::move(setup))
                   .end_process_on_exit(false)
                   .build({"org.example.test", "test", "0.1.0"});
    EXPECT_TRUE(app.ok());
    return std::move(app).value();
}

TEST(ShellLoop, SetupRunsFirstThenPostedWorkInOrder) {
    auto state = std::make_shared<Counter>();
    std::thread poster;
    App app = build(
        [&](AppHandle& h) -> Status {
            EXPECT_TRUE(h.on_loop_thread());
            // Work posted from another thread while setup runs waits for it.
            poster = std::thread([h] {
                // The handle is captured by copy, because this thread may outlive the setup hook
                // and its reference parameter.
                h.post([h] { h.state<Counter>().trace.push_back("posted"); });
                // Called off the loop thread, this waits until the loop has run the function, then
                // hands back its value. The exit is posted only afterwards, so it cannot overtake
                // the two trace entries.
                auto r = h.run_on_loop<int>([h] {
                    h.state<Counter>().trace.push_back("waited");
                    return 42;
                });
                EXPECT_EQ(r.value(), 42);
                h.post([h] { h.exit(7); });
            });
            // Gives the other thread time to post while setup still occupies the loop. Without the
            // pause the expected order could come about merely because the posts were late.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Asked on the loop thread: done at once.
            auto now = h.run_on_loop<int>([&] {
                h.state<Counter>().trace.push_back("at once");
                return 1;
            });
            EXPECT_EQ(now.value(), 1);
            h.state<Counter>().trace.push_back("setup end");
            return ok_status();
        },
        state);
    auto code = app.run_loop(nullptr);
    poster.join();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 7);
    EXPECT_EQ(state->trace, (std::vector<std::string>{"at once", "setup end", "posted", "waited"}));
    EXPECT_FALSE(app.handle().post([] {}).ok());  // the loop is gone
}

TEST(ShellLoop, SetupErrorAbandonsTheStart) {
    auto state = std::make_shared<Counter>();
    // The hook's error comes back from run_loop unchanged, in place of an exit code.
    App app = build([](AppHandle&) -> Status { return Error{"boom"}; }, state);
    auto code = app.run_loop(nullptr);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), "boom");
}

TEST(ShellLoop, ExitRequestWithoutCodeCanBePrevented) {
    auto state = std::make_shared<Counter>();
    App app = build(
        [](AppHandle& h) -> Status {
            h.add_cleanup_hook([h] { h.state<Counter>().trace.push_back("cleanup"); });
            // What setup requests here is delivered after the hook returns: the trace starts with
            // the ready event, then shows the requests and the window event in the order they were
            // made.
            h.request_exit(std::nullopt);  // prevented below
            RunEvent destroyed;
            destroyed.kind = RunEvent::Kind::WindowEvent;
            destroyed.label = "w1";
            destroyed.window_event = WindowEventKind::Destroyed;
            h.emit(destroyed);
            h.request_exit(3);  // cannot be prevented
            return ok_status();
        },
        state);
    auto code = app.run_loop([](AppHandle& h, const RunEvent& e) {
        auto& trace = h.state<Counter>().trace;
        switch (e.kind) {
            case RunEvent::Kind::Ready: trace.push_back("ready"); break;
            case RunEvent::Kind::WindowEvent: trace.push_back("window " + e.label); break;
            case RunEvent::Kind::ExitRequested:
                trace.push_back(e.exit_code ? "exit " + std::to_string(*e.exit_code) : "exit ?");
                // Called for both requests, but it holds back only the one without a code. The
                // loop therefore goes on to the window event, and the request with code 3 ends it
                // all the same.
                e.prevent_exit();
                break;
            // Leaves no trace entry, so the cleanup entry is the last one expected.
            case RunEvent::Kind::Exit: break;
        }
    });
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(state->trace, (std::vector<std::string>{"ready", "exit ?", "window w1", "exit 3", "cleanup"}));
}

// A loop on a fake clock, run on its own thread; the test moves time.
class TimedLoop {
public:
    TimedLoop() {
        auto app = AppBuilder::default_builder()
                       .manage(state_)
                       .clock(clock_)
                       .end_process_on_exit(false)
                       .build({"org.example.test", "test", "0.1.0"});
        app_ = std::make_unique<App>(std::move(*app));
        // Started in the constructor body, after every member has been initialised, because the
        // new thread uses app_ and code_ at once.
        thread_ = std::thread([this] { code_ = *app_->run_loop(nullptr); });
    }
    // Destroying a std::thread that is still joinable terminates the program, so a loop the test
    // did not stop is stopped here.
    ~TimedLoop() {
        if (thread_.joinable()) stop();
    }
    AppHandle handle() { return app_->handle(); }
    // Moves time, then waits until the loop has run what became due.
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        // Due timers run before posted work, so once this empty function has run, the timers that
        // became due have run too.
        ASSERT_TRUE(handle().run_on_loop<int>([] { return 0; }).ok());
    }
    std::vector<std::string> trace() {
        // Copies the trace on the loop thread, so that reading it cannot race with a callback
        // appending to it.
        return *handle().run_on_loop<std::vector<std::string>>([this] { return state_->trace; });
    }
    // Takes no lock, so it must be called on the loop thread, as the timer and posted callbacks
    // do.
    void record(std::string what) { state_->trace.push_back(std::move(what)); }
    // Ends the loop and returns its exit code. The join comes before code_ is read, so the loop
    // thread has finished writing it; 5 differs from the initial -1, which would mean that no code
    // was stored.
    int stop() {
        handle().post([h = handle()] { h.exit(5); });
        thread_.join();
        return code_;
    }

private:
    std::shared_ptr<Counter> state_ = std::make_shared<Counter>();
    // Shared with the app, so advancing it here moves the time the loop sees.
    std::shared_ptr<testkit::FakeClock> clock_ = std::make_shared<testkit::FakeClock>();
    std::unique_ptr<App> app_;
    std::thread thread_;
    int code_ = -1;
};

TEST(LoopTimers, RunByTheLoopsClockInDueOrder) {
    using namespace std::chrono_literals;
    TimedLoop loop;
    auto h = loop.handle();
    ASSERT_TRUE(h.post_after(300ms, [&] { loop.record("c 300"); }).ok());
    ASSERT_TRUE(h.post_after(100ms, [&] { loop.record("a 100"); }).ok());
    ASSERT_TRUE(h.post_after(100ms, [&] { loop.record("b 100"); }).ok());  // same time: in order of setting
    auto gone = h.post_after(200ms, [&] { loop.record("cancelled"); });
    ASSERT_TRUE(h.post_after(-5ms, [&] { loop.record("past"); }).ok());  // a delay in the past means now
    // Moves no time; it only waits for the loop, which is enough for the timer that is due
    // already.
    loop.advance(0ms);
    EXPECT_EQ(loop.trace(), (std::vector<std::string>{"past"}));
    // One millisecond short of the two timers set for 100, so the trace still has one entry.
    loop.advance(99ms);
    EXPECT_EQ(loop.trace().size(), 1u);
    EXPECT_TRUE(h.cancel_timer(*gone));
    // A timer can be cancelled once; the second attempt finds nothing and says so.
    EXPECT_FALSE(h.cancel_timer(*gone));
    loop.advance(1ms);
    // Centuries away once the clock has moved: never, not wrapped round to now.
    ASSERT_TRUE(h.post_after(std::chrono::nanoseconds::max(), [&] { loop.record("never"); }).ok());
    // The clock now stands at 600 ms, past 200 and 300, so the cancelled timer would have shown up
    // if it were still set.
    loop.advance(500ms);
    EXPECT_EQ(loop.trace(), (std::vector<std::string>{"past", "a 100", "b 100", "c 300"}));
}

TEST(LoopTimers, EveryKeepsItsPhaseAndStopsWhenCancelled) {
    using namespace std::chrono_literals;
    TimedLoop loop;
    auto h = loop.handle();
    // A period of zero is refused.
    EXPECT_FALSE(h.every(0ms, [] {}).ok());
    // Changed on the loop thread and read here only after advance has waited for the loop, so a
    // plain int is enough.
    int ticks = 0;
    // Declared before the timer because the callback cancels itself through it. It is filled in
    // before the clock first moves, and so before the first tick can run.
    std::optional<TimerId> id;
    id = *h.every(100ms, [&] {
        ++ticks;
        loop.record("tick " + std::to_string(ticks));
        if (ticks == 4) h.cancel_timer(*id);  // from inside its own run
    });
    loop.advance(100ms);
    loop.advance(150ms);  // at 250: the tick of 200
    EXPECT_EQ(ticks, 2);
    // The next tick is due at 300, counted from the start; counted from the late run at 250 it
    // would be due at 350 and this check would fail.
    loop.advance(50ms);  // at 300
    EXPECT_EQ(ticks, 3);
    loop.advance(1000ms);  // behind by ten ticks: one run, no burst
    EXPECT_EQ(ticks, 4);
    // The fourth run cancelled the timer, so ten more periods add nothing.
    loop.advance(1000ms);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(h.cancel_timer(*id));
}

TEST(LoopTimers, DueTimersRunBeforePostedWork) {
    using namespace std::chrono_literals;
    TimedLoop loop;
    auto h = loop.handle();
    // Both are queued within one function on the loop, so neither can start before it returns. The
    // timer is set second and still runs first.
    ASSERT_TRUE(h.run_on_loop<int>([&] {
                     h.post([&] { loop.record("posted"); });
                     h.post_after(0ms, [&] { loop.record("timer"); });
                     return 0;
                 }).ok());
    EXPECT_EQ(loop.trace(), (std::vector<std::string>{"timer", "posted"}));
    EXPECT_EQ(loop.stop(), 5);
    EXPECT_FALSE(h.post_after(1ms, [] {}).ok());  // the loop is gone
}

TEST(LoopTimers, SteadyClockWakesTheLoop) {
    using namespace std::chrono_literals;
    auto state = std::make_shared<Counter>();
    App app = build(
        [](AppHandle& h) -> Status {
            auto start = h.clock().now();
            // The builder is given no clock here, so this waits in real time. Nothing else is
            // posted, so the loop has to wake by itself when the timer falls due.
            h.post_after(30ms, [h, start] {
                h.state<Counter>().trace.push_back(h.clock().now() - start >= 30ms ? "late enough" : "early");
                h.exit(0);
            });
            return ok_status();
        },
        state);
    ASSERT_TRUE(app.run_loop(nullptr).ok());
    EXPECT_EQ(state->trace, (std::vector<std::string>{"late enough"}));
}

TEST(ShellLoop, StateNeverRegisteredIsReportedNotDereferenced) {
    // The loop is never run: state can be reached through the handle as soon as the app is built.
    App app = build(nullptr, std::make_shared<Counter>());
    AppHandle handle = app.handle();
    EXPECT_NE(handle.try_state<Counter>(), nullptr);
    EXPECT_EQ(&handle.state<Counter>(), handle.try_state<Counter>());
    EXPECT_EQ(handle.try_state<int>(), nullptr);
    // This form returns a reference and cannot answer with null as try_state does, so a missing
    // type is thrown as an error.
    EXPECT_THROW(handle.state<int>(), std::logic_error);
}

TEST(ShellLoop, BuildFailsOnDemand) {
    setenv("YAT_SIM_SHELL_FAIL", "build", 1);
    auto app = AppBuilder::default_builder().build({"org.example.test", "test", "0.1.0"});
    // Unset straight after the build, since the variable would otherwise make later builds in this
    // process fail too.
    unsetenv("YAT_SIM_SHELL_FAIL");
    EXPECT_FALSE(app.ok());
}

}  // namespace
}  // namespace yat::platform
