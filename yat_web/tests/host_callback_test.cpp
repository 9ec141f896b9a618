/*
 * Checks the notices sent to the host that asked for a window. A validated request yields a
 * callback target, send_callback turns the target and a message into a single JSON line on a fresh
 * connection, and the now and async variants take the target from shared, lockable state. A real
 * local listener plays the host, so most tests compare the bytes that arrive, while the failure
 * tests look at the returned status or at the absence of a connection.
 */
#include "yat_web/host_callback.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/blackbox.h"
#include "yat_web/validate.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using blackbox::Listener;

// Builds the shared state the now and async variants read. The optional is filled through the lock
// in one statement, so the lock is free again when the pointer is returned; nullopt stands for a
// window without a callback.
SharedCallbackTarget shared(std::optional<CallbackTarget> t) {
    auto s = std::make_shared<Guarded<std::optional<CallbackTarget>>>();
    **s->lock() = std::move(t);
    return s;
}

TEST(HostCallback, TargetOnlyWithAllThreeValues) {
    auto full = validate_request(
        R"({"win_flag":"a","url":"http://x/","callback_port":0,"callback_id":"i","callback_secret":"s"})");
    ASSERT_TRUE(full.ok());
    auto t = callback_target_from_request(*full);
    ASSERT_TRUE(t);
    // Port 0 still counts as given: presence of the three values decides, not whether the port is
    // usable.
    EXPECT_EQ(t->callback_port, 0);
    EXPECT_EQ(t->callback_id, "i");
    EXPECT_FALSE(callback_target_from_request(*validate_request(R"({"win_flag":"a","url":"http://x/"})")));
}

TEST(HostCallback, OneEscapedLineThenClose) {
    Listener host;
    std::optional<std::string> got;
    std::thread server([&] { got = host.accept_and_read(); });
    CallbackTarget target{"编号\n1", "s\x01\x1f", host.port()};
    Status st = send_callback(target, "yat-web-3", WebMessage{"make_skin", "\"引号\"\\", "\t\r\b\f"});
    server.join();
    EXPECT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(got.value_or("none"),
              "{\"callback_secret\":\"s\\u0001\\u001f\",\"callback_id\":\"编号\\n1\",\"window_id\":\"yat-web-3\","
              "\"msg_type\":\"make_skin\",\"message\":\"\\\"引号\\\"\\\\\",\"content\":\"\\t\\r\\b\\f\"}\n");
}

TEST(HostCallback, ListenerThatNeverReadsStillGetsTheLine) {
    Listener host;
    std::thread hold([&] { host.accept_and_hold(); });
    auto started = std::chrono::steady_clock::now();
    Status st = send_callback(CallbackTarget{"i", "s", host.port()}, "yat-web-1", WebMessage{"close_win", "", ""});
    hold.join();
    EXPECT_TRUE(st.ok()) << st.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // written to the buffers, not waited on
}

TEST(HostCallback, LostNoticesAreQuiet) {
    std::uint16_t port;
    {
        // The listener is gone at the end of this block, which leaves a port number that was valid
        // a moment ago but has nobody behind it.
        Listener gone;
        port = gone.port();
    }
    Status st = send_callback(CallbackTarget{"i", "s", port}, "yat-web-1", WebMessage{});
    ASSERT_FALSE(st.ok());
    // Only the start of the message is compared, since the reason after it depends on the system.
    EXPECT_EQ(st.error().rfind("无法连接 PySide 回调服务: ", 0), 0u) << st.error();

    // No target, or a broken lock: nothing is sent and nothing fails.
    Listener host;
    send_callback_now(shared(std::nullopt), "yat-web-1", WebMessage{"close_win", "", ""});
    auto broken = shared(CallbackTarget{"i", "s", host.port()});
    broken->poison();
    send_callback_now(broken, "yat-web-1", WebMessage{"close_win", "", ""});
    send_callback_async(broken, "yat-web-1", WebMessage{"x", "", ""});
    // The wait also gives the async call time to connect, so silence here covers all three calls
    // above.
    EXPECT_FALSE(host.accept_and_read(500ms));
}

TEST(HostCallback, AsyncSendsOnItsOwnThread) {
    Listener host;
    send_callback_async(shared(CallbackTarget{"i", "s", host.port()}), "yat-web-2", WebMessage{"change_type", "m", "c"});
    auto got = host.accept_and_read();
    ASSERT_TRUE(got);
    EXPECT_NE(got->find("\"window_id\":\"yat-web-2\",\"msg_type\":\"change_type\",\"message\":\"m\",\"content\":\"c\""),
              std::string::npos);
}

TEST(HostCallback, OneLineWithMembersInOrderAndEscapes) {
    // The port plays no part in the text: callback_line only formats, and nothing connects to port
    // 1.
    CallbackTarget target{"id \"1\"", "se\\cret", 1};
    WebMessage message{"t", "line\nbreak\x01", "中文"};
    EXPECT_EQ(callback_line(target, "yat-web-7", message),
              "{\"callback_secret\":\"se\\\\cret\",\"callback_id\":\"id \\\"1\\\"\",\"window_id\":\"yat-web-7\","
              "\"msg_type\":\"t\",\"message\":\"line\\nbreak\\u0001\",\"content\":\"中文\"}\n");
}

}  // namespace
}  // namespace yat::web
