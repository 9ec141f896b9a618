#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace yat::platform {
namespace {

struct Counter {
    std::vector<std::string> trace;
};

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
                h.post([h] { h.state<Counter>().trace.push_back("posted"); });
                auto r = h.run_on_loop<int>([h] {
                    h.state<Counter>().trace.push_back("waited");
                    return 42;
                });
                EXPECT_EQ(r.value(), 42);
                h.post([h] { h.exit(7); });
            });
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
                e.prevent_exit();
                break;
            case RunEvent::Kind::Exit: break;
        }
    });
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(state->trace, (std::vector<std::string>{"ready", "exit ?", "window w1", "exit 3", "cleanup"}));
}

TEST(ShellLoop, BuildFailsOnDemand) {
    setenv("YAT_SIM_SHELL_FAIL", "build", 1);
    auto app = AppBuilder::default_builder().build({"org.example.test", "test", "0.1.0"});
    unsetenv("YAT_SIM_SHELL_FAIL");
    EXPECT_FALSE(app.ok());
}

}  // namespace
}  // namespace yat::platform
