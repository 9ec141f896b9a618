#include "yat_web/exit_policy.h"

#include "testing/blackbox.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "platform/sim/sim_desktop.h"
#include "yat_web/window_requests.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <thread>

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using platform::RunEvent;

constexpr int kStillRunning = 99;

constexpr auto kStep = 50ms;

struct PolicyRun {
    int code = -1;
    std::chrono::nanoseconds at{0};  // time on the loop's clock when it ended
};

// Moves the fake clock one step per turn of the loop: the timers that became
// due run before the next step, until `end`, then stops the loop.
void move_time(AppHandle h, std::shared_ptr<testkit::FakeClock> clock, platform::Clock::Time end) {
    h.post([h, clock, end] {
        if (clock->now() >= end) {
            h.exit(kStillRunning);
            return;
        }
        clock->advance(kStep);
        move_time(h, clock, end);
    });
}

// Runs a loop on a fake clock over a fresh AppState; `setup` arranges the
// case. The loop ends by the policy's exit (code 0) or by the stop once
// `limit` has passed on the clock.
PolicyRun run_policy_timed(const std::function<void(AppHandle&, AppState&)>& setup,
                           std::chrono::milliseconds limit = 10s) {
    auto state = std::make_shared<AppState>();
    auto clock = std::make_shared<testkit::FakeClock>();
    auto start = clock->now();
    auto app = platform::AppBuilder::default_builder()
                   .manage(state)
                   .clock(clock)
                   .end_process_on_exit(false)
                   .setup([&](AppHandle& h) -> Status {
                       setup(h, *state);
                       move_time(h, clock, start + limit);
                       return ok_status();
                   })
                   .build({"org.example.test", "test", "0.1.0"});
    auto code = app->run_loop(on_run_event);
    return {code.ok() ? *code : -1, clock->now() - start};
}

int run_policy(const std::function<void(AppHandle&, AppState&)>& setup, std::chrono::milliseconds limit = 10s) {
    return run_policy_timed(setup, limit).code;
}

bool eventually_zombie(pid_t pid) {
    return testkit::eventually([pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
    });
}

WindowRecord record(std::int64_t keep_time) {
    WindowRecord r;
    r.keep_time = keep_time;
    return r;
}

TEST(ExitPolicy, DelayForKeepTime) {
    EXPECT_EQ(exit_delay(0), std::chrono::nanoseconds(500ms));
    EXPECT_EQ(exit_delay(10), std::chrono::nanoseconds(10s));
    EXPECT_EQ(exit_delay(-1), std::nullopt);
    EXPECT_TRUE(exit_delay(INT64_MAX).has_value());
}

TEST(ExitPolicy, LastWindowForgottenExitsAfterItsKeepTime) {
    std::shared_ptr<std::atomic<bool>> notified;
    int code = run_policy([&](AppHandle& app, AppState& s) {
        (**s.windows.lock())["yat-web-1"] = record(0);
        (**s.windows.lock())["yat-web-2"] = record(-1);
        notified = (**s.windows.lock())["yat-web-1"].close_notified;
        forget_window(app, "yat-web-2");  // another remains: nothing scheduled
        EXPECT_EQ(s.request_counter.load(), 0u);
        forget_window(app, "yat-web-1");
        EXPECT_EQ(s.request_counter.load(), 1u);
        EXPECT_EQ(**s.last_keep_time.lock(), 0);
        forget_window(app, "yat-web-1");  // unknown label: nothing
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(notified->load());
}

TEST(ExitPolicy, NegativeKeepTimeStays) {
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  (**s.windows.lock())["yat-web-1"] = record(-1);
                  forget_window(app, "yat-web-1");
              }, 1500ms),
              kStillRunning);
}

TEST(ExitPolicy, ARequestSpoilsEveryPendingExit) {
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  schedule_delayed_exit(app, 100ms);
                  s.request_counter.fetch_add(1);  // a request arrived meanwhile
              }, 1500ms),
              kStillRunning);
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  schedule_delayed_exit(app, 100ms);
                  (**s.windows.lock())["yat-web-3"] = record(0);  // a window exists when it fires
              }, 1500ms),
              kStillRunning);
}

TEST(ExitPolicy, ShellExitRequestIsPreventedAndTimedByKeepTime) {
    // The last window went through the shell: its keep_time was stored.
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  **s.last_keep_time.lock() = 0;
                  app.request_exit(std::nullopt);
              }),
              0);
    // A positive keep_time waits its seconds, whichever of the two paths fires first.
    auto run = run_policy_timed([](AppHandle& app, AppState& s) {
        (**s.windows.lock())["yat-web-1"] = record(1);
        forget_window(app, "yat-web-1");
        app.request_exit(std::nullopt);
    });
    EXPECT_EQ(run.code, 0);
    EXPECT_GE(run.at, 1s);
    EXPECT_LE(run.at, 1s + kStep);
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  **s.last_keep_time.lock() = -1;
                  app.request_exit(std::nullopt);
              }, 1500ms),
              kStillRunning);
    // Two windows: the delay is "none".
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  (**s.windows.lock())["a"] = record(0);
                  (**s.windows.lock())["b"] = record(0);
                  EXPECT_EQ(exit_delay_for_windows(app), -1);
                  app.request_exit(std::nullopt);
              }, 1500ms),
              kStillRunning);
    EXPECT_EQ(run_policy([](AppHandle& app, AppState&) { app.request_exit(3); }), 3);
}

TEST(ExitPolicy, ARequestThatClosesNothingOrFailsCancelsAPendingExit) {
    // The last window went with keep_time 1; then a request arrives that
    // finds nothing to close, or that fails to open its window.
    struct Case { std::string request; bool succeeds; };
    const Case cases[] = {
        {R"({"action":"close","win_flag":"w"})", true},
        {R"({"win_flag":"w","url":"http://127.0.0.1:9/"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_policy([&](AppHandle& app, AppState& s) {
                      platform::sim::desktop_of(app)->fail("build_window", "模拟窗口创建失败");
                      **s.last_keep_time.lock() = 1;
                      s.request_counter.fetch_add(1);
                      schedule_delayed_exit(app, 1s);
                      auto request = validate_request(c.request);
                      ASSERT_TRUE(request.ok());
                      EXPECT_EQ(handle_window_request(app, std::move(*request)).ok(), c.succeeds);
                  }, 3s),
                  kStillRunning)  // neither the old exit nor the sweep ends the process
            << c.request;
    }
}

TEST(ExitPolicy, BrokenWindowTableSkipsTheWork) {
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  (**s.windows.lock())["yat-web-1"] = record(0);
                  s.windows.poison();
                  forget_window(app, "yat-web-1");
                  EXPECT_EQ(s.request_counter.load(), 0u);
                  EXPECT_EQ(exit_delay_for_windows(app), 0);  // as for an empty table
                  exit_if_no_windows(s.request_counter.load(), app);
                  prune_closed_windows(app);
              }, 1500ms),
              kStillRunning);
}

TEST(ExitPolicy, SweepForgetsVanishedWindowsAndEndsAtOnce) {
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  // A record whose window the shell does not know.
                  (**s.windows.lock())["yat-web-9"] = record(0);
                  prune_closed_windows(app);
                  EXPECT_TRUE((*s.windows.lock())->empty());
              }),
              0);
}

TEST(ExitPolicy, ParentWatch) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Unreaped: a zombie still answers kill(pid, 0), but has ended.
    EXPECT_TRUE(eventually_zombie(child));
    EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(child)));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(child)));
    EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(getpid())));
    for (std::uint32_t pid : {0u, 4294967295u, static_cast<std::uint32_t>(INT_MAX) + 1}) {
        EXPECT_FALSE(is_process_alive(pid)) << pid;
    }

    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  (*s.parent_pids.lock())->insert(static_cast<std::uint32_t>(getpid()));
                  watch_parent_processes(app);  // alive: nothing
                  (*s.parent_pids.lock())->insert(0);
                  watch_parent_processes(app);
                  EXPECT_EQ((*s.parent_pids.lock())->size(), 1u);  // the ended one went
              }, 1500ms),
              kStillRunning);
    EXPECT_EQ(run_policy([](AppHandle& app, AppState& s) {
                  (**s.windows.lock())["yat-web-1"] = record(-1);
                  (*s.parent_pids.lock())->insert(4294967295u);
                  watch_parent_processes(app);
              }),
              0);
    // The watch looks every 2 s: a parent that ends is seen at the next look.
    auto run = run_policy_timed([&](AppHandle& app, AppState& s) {
        const auto self = static_cast<std::uint32_t>(getpid());
        (**s.windows.lock())["yat-web-1"] = record(-1);
        (*s.parent_pids.lock())->insert(self);
        ASSERT_TRUE(start_parent_watch(app).ok());
        (void)app.post_after(3s, [&s, self] {
            EXPECT_EQ((*s.parent_pids.lock())->count(self), 1u);  // alive at the look of 2 s
            (*s.parent_pids.lock())->erase(self);
            (*s.parent_pids.lock())->insert(0);
        });
    });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.at, 4s);
}

}  // namespace
}  // namespace yat::web

namespace yat::web {
namespace {

TEST(ExitPolicy, ForgottenWindowTellsTheHostOnce) {
    blackbox::Listener host;
    auto target = std::make_shared<Guarded<std::optional<CallbackTarget>>>();
    **target->lock() = CallbackTarget{"id-1", "secret \"1\"", host.port()};
    std::thread server([&] {
        EXPECT_EQ(host.accept_and_read(10s).value_or("none"),
                  "{\"callback_secret\":\"secret \\\"1\\\"\",\"callback_id\":\"id-1\",\"window_id\":\"yat-web-1\","
                  "\"msg_type\":\"close_win\",\"message\":\"\",\"content\":\"\"}\n");
        EXPECT_FALSE(host.accept_and_read(1500ms));  // no second notice
    });
    run_policy([&](AppHandle& app, AppState& s) {
        WindowRecord told = record(-1);
        told.callback_target = target;
        told.close_notified->store(true);  // replaced on re-creation: not told
        (**s.windows.lock())["yat-web-0"] = std::move(told);
        WindowRecord fresh = record(-1);
        fresh.callback_target = target;
        (**s.windows.lock())["yat-web-1"] = std::move(fresh);
        forget_window(app, "yat-web-0");
        forget_window(app, "yat-web-1");
        forget_window(app, "yat-web-1");
        app.exit(0);
    });
    server.join();
}

}  // namespace
}  // namespace yat::web
