/*
 * Exercises the hand-over of a request from a later start to the running primary, from both ends.
 * forward_to_primary sends the request bytes and turns the reply into a Status;
 * answer_request_bytes validates such bytes, passes them through a channel to the event loop and
 * waits for its verdict. In the replies "0" means accepted and "1:" is followed by the reason for
 * a refusal. The last test joins both ends through a real socket and stops the listener while a
 * verdict is still outstanding.
 */
#include "yat_web/instance_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/blackbox.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using blackbox::Listener;

// A client that gives up quickly when nobody listens.
ChannelTimes quick() {
    ChannelTimes t;
    t.connect_attempts = 3;
    // Bounds the case where a connection is accepted but no reply ever comes.
    t.reply_read_limit = 500ms;
    return t;
}

TEST(ForwardToPrimary, ReadsTheVerdict) {
    // An empty optional means the reply is an acceptance. An empty string is different: "1:" is a
    // refusal that gives no reason, and must still be an error.
    struct Case { std::string reply; std::optional<std::string> error; };
    const Case cases[] = {
        {"0", std::nullopt},
        {" \r\n0\n ", std::nullopt},
        {"1:", ""},
        {"1:出错了", "出错了"},
        {" 1:x y \n", "x y"},
        {"2", "已有 yat_web 实例返回了无效响应"},
        {"00", "已有 yat_web 实例返回了无效响应"},
        {"\xFF", "无法读取实例响应: 响应不是有效的 UTF-8"},
    };
    // White space around a reply is dropped but kept inside the reason, so " 1:x y \n" gives "x
    // y". The verdict must match as a whole: "00" is invalid although it begins with "0".
    for (const auto& c : cases) {
        Listener primary;
        std::optional<std::string> got;
        std::thread server([&] { got = primary.accept_and_read(yat::testkit::patience, c.reply); });
        Status st = forward_to_primary({"127.0.0.1", primary.port()}, R"({"action":"close_all"})", quick());
        server.join();
        EXPECT_EQ(got, R"({"action":"close_all"})");  // sent whole, then half-closed
        // Tests whether an error is present, not whether it has text, so the "1:" case expects a
        // failed status.
        EXPECT_EQ(st.ok(), !c.error) << c.reply;
        if (c.error) {
            EXPECT_EQ(st.error(), *c.error) << c.reply;
        }
    }
}

TEST(ForwardToPrimary, EmptyReplyAndClosedConnection) {
    Listener primary;
    std::thread server([&] { primary.accept_and_read(); });  // reads, answers nothing, closes
    Status st = forward_to_primary({"127.0.0.1", primary.port()}, "{}", quick());
    server.join();
    ASSERT_FALSE(st.ok());
    // A connection closed without a byte counts as an invalid reply, not as a read failure.
    EXPECT_EQ(st.error(), "已有 yat_web 实例返回了无效响应");
}

TEST(ForwardToPrimary, NobodyListensOrNobodyAnswers) {
    std::uint16_t port;
    {
        Listener gone;
        port = gone.port();
    }
    Status refused = forward_to_primary({"127.0.0.1", port}, "{}", quick());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("无法连接到已有 yat_web 实例: ", 0), 0u) << refused.error();

    Listener silent;
    // The connection is accepted and kept open, so only the 500 ms read limit can end the call.
    std::thread holder([&] { silent.accept_and_hold(); });
    Status st = forward_to_primary({"127.0.0.1", silent.port()}, "{}", quick());
    holder.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "无法读取实例响应: 操作超时");
}

TEST(AnswerRequestBytes, RefusesBeforeTheEventLoop) {
    auto [tx, rx] = make_channel<ForwardedRequest>();
    ChannelTimes t;
    // One byte over the limit. A body of spaces is no valid JSON either, so the size message shows
    // that the size is judged first.
    EXPECT_EQ(answer_request_bytes(std::string(kMaxRequestBytes + 1, ' '), tx, t), "1:JSON 参数超过 1 MB");
    // \xC3 opens a two-byte UTF-8 sequence, but \x28 cannot continue one.
    EXPECT_EQ(answer_request_bytes("{\"url\":\"\xC3\x28\"}", tx, t), "1:JSON 参数必须是 UTF-8");
    EXPECT_EQ(answer_request_bytes(R"({"win_flag":""})", tx, t), "1:win_flag 不能为空");
    EXPECT_FALSE(rx.try_recv().ok());  // nothing reached the dispatcher
}

TEST(AnswerRequestBytes, WaitsForTheVerdict) {
    auto [tx, rx] = make_channel<ForwardedRequest>();
    ChannelTimes t;
    t.verdict_wait = 300ms;
    std::promise<void> fourth_timed_out;
    // Plays the event loop. The future is moved into the thread, which uses it to hold back the
    // fourth answer until the caller has given up.
    std::thread loop([&rx = rx, late = fourth_timed_out.get_future()] {
        auto first = rx.recv();
        first->reply.send(std::nullopt);
        auto second = rx.recv();
        second->reply.send(std::string("打不开"));
        // The received request stays in scope until the thread ends, so its reply end is still
        // alive while the caller waits and the time limit is what ends that wait.
        auto third = rx.recv();  // never answered: dropped
        auto fourth = rx.recv();
        late.wait();  // answered once the wait for it is over
        fourth->reply.send(std::nullopt);
    });
    const std::string ok = R"({"action":"close_all"})";
    EXPECT_EQ(answer_request_bytes(ok, tx, t), "0");
    EXPECT_EQ(answer_request_bytes(ok, tx, t), "1:打不开");
    EXPECT_EQ(answer_request_bytes(ok, tx, t), "1:主实例处理窗口请求超时");
    EXPECT_EQ(answer_request_bytes(ok, tx, t), "1:主实例处理窗口请求超时");
    // Set only after the fourth call has returned, so the late answer goes to a waiter that is
    // already gone and must do no harm.
    fourth_timed_out.set_value();
    loop.join();
    // Closed after the join, because the thread was still using the receiver. With it closed the
    // next request is refused as exiting instead of timing out.
    rx.close();
    EXPECT_EQ(answer_request_bytes(ok, tx, t), "1:主实例正在退出");
}

TEST(ServeInstanceConnections, AStartReadBeforeTheEndIsToldThePrimaryIsEnding) {
    // An ending primary's loop carries nothing out any more: the request
    // waits for a verdict that never comes, and the process ends soon after.
    auto socket = net::listen({"127.0.0.1", 0});
    ASSERT_TRUE(socket.ok()) << socket.error();
    const std::uint16_t port = *net::local_port(*socket);
    auto listener = std::make_shared<InstanceListener>(std::move(*socket));
    auto [tx, rx] = make_channel<ForwardedRequest>();
    ChannelTimes times;
    // An hour here and in the client's read limit below means no timeout can produce the expected
    // reply; only stopping the listener can.
    times.verdict_wait = 1h;
    std::thread serving([listener, tx = std::move(tx), times]() mutable {
        serve_instance_connections(listener, std::move(tx), times);
    });
    std::promise<Status> forwarded;
    std::thread start([&, port] {
        ChannelTimes t = quick();
        t.reply_read_limit = 1h;
        forwarded.set_value(forward_to_primary({"127.0.0.1", port}, R"({"action":"close_all"})", t));
    });
    // Receiving the request proves it was read before stop() is called, and holding it keeps its
    // reply end alive.
    auto waiting = rx.recv();  // held, never answered
    ASSERT_TRUE(waiting.ok()) << "the request reached the loop";
    listener->stop();
    listener->wait_answered(1h);
    start.join();  // the reply came without the verdict
    serving.join();
    Status got = forwarded.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "主实例正在退出");
}

}  // namespace
}  // namespace yat::web
