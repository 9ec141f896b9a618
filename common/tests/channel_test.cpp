/*
 * Tests passing messages between threads: order, loss, time-outs, and how either end learns that
 * the other is gone. Senders can be copied, and the receiver sees a close once the last copy is
 * gone and the queue is empty. Selecting over several receivers tells which one is ready but takes
 * nothing from it, so a receive must follow. Short sleeps give a receiver time to block first, and
 * the testkit patience bounds waits that are expected to succeed.
 */
#include "common/channel.h"
#include "testing/patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Channel, DeliversInOrderThenClosesWhenLastSenderGoes) {
    auto [tx, rx] = yat::make_channel<std::unique_ptr<int>>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
    EXPECT_TRUE(tx2.send(std::make_unique<int>(2)));
    tx.reset();
    // The first star opens the result, the second the unique_ptr, so move-only messages must pass
    // through. tx is already gone here, but tx2 still keeps the channel open.
    EXPECT_EQ(**rx.recv(), 1);
    tx2.reset();
    // Queued messages outlive the senders; only then the close shows.
    EXPECT_EQ(**rx.try_recv(), 2);
    EXPECT_TRUE(rx.recv().closed());
    EXPECT_TRUE(rx.try_recv().closed());
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = yat::make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    rx.close();
    EXPECT_FALSE(tx.send(2));
    auto [tx2, rx2] = yat::make_channel<int>();
    { auto dropped = std::move(rx2); }
    EXPECT_FALSE(tx2.send(3));
}

TEST(Channel, TimeoutAndTryRecvOnEmptyOpenChannel) {
    auto [tx, rx] = yat::make_channel<int>();
    EXPECT_TRUE(rx.try_recv().timed_out());
    EXPECT_TRUE(rx.recv_for(20ms).timed_out());
    EXPECT_TRUE(rx.recv_until(yat::ChannelClock::now() - 1s).timed_out());
}

TEST(Channel, BlockedReceiverWakesOnSendAndOnClose) {
    auto [tx, rx] = yat::make_channel<std::string>();
    // The thread takes over the sole sender, so its reset closes the channel while the receiver
    // waits a second time.
    std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(50ms);
        tx.send("hi");
        std::this_thread::sleep_for(50ms);
        tx.reset();
    });
    auto got = rx.recv_for(yat::testkit::patience);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "hi");
    EXPECT_TRUE(rx.recv_for(yat::testkit::patience).closed());
    t.join();
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = yat::make_channel<int>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
        });
    }
    // The producers hold their own copies. If this one stayed, the channel would remain open and
    // the loop below would block after the last message.
    tx.reset();
    std::vector<int> last(4, -1);
    int count = 0;
    for (auto got = rx.recv(); got.ok(); got = rx.recv()) {
        // The value carries its source: 2005 is message 5 of producer 2. Starting last at -1 lets
        // message 0 pass the greater-than check.
        int p = *got / 1000;
        EXPECT_GT(*got % 1000, last[p]);  // per-producer order kept
        last[p] = *got % 1000;
        ++count;
    }
    EXPECT_EQ(count, 4000);
    for (auto& t : producers) t.join();
}

TEST(Select, ReportsReadyReceiverOrTimeout) {
    auto [req_tx, req_rx] = yat::make_channel<std::string>();
    auto [ev_tx, ev_rx] = yat::make_channel<int>();
    EXPECT_FALSE(yat::select_until(yat::ChannelClock::now() + 20ms, req_rx, ev_rx));

    ev_tx.send(7);
    // The result is the position in the argument list, so ev_rx, given second, is 1.
    EXPECT_EQ(yat::select_until(yat::ChannelClock::now() + yat::testkit::patience, req_rx, ev_rx), 1u);
    EXPECT_EQ(*ev_rx.recv(), 7);

    std::thread t([tx = req_tx] {
        std::this_thread::sleep_for(50ms);
        tx.send("create");
    });
    EXPECT_EQ(yat::select_until(yat::ChannelClock::now() + yat::testkit::patience, req_rx, ev_rx), 0u);
    EXPECT_EQ(*req_rx.recv(), "create");
    t.join();

    // A closed channel counts as ready, so the loop sees the close.
    req_tx.reset();
    EXPECT_EQ(yat::select_until(yat::ChannelClock::time_point::max(), req_rx, ev_rx), 0u);
    EXPECT_TRUE(req_rx.try_recv().closed());
}

TEST(Select, NoWakeupLostUnderConcurrentSends) {
    auto [a_tx, a_rx] = yat::make_channel<int>();
    auto [b_tx, b_rx] = yat::make_channel<int>();
    constexpr int kEach = 2000;
    std::thread ta([tx = a_tx] { for (int i = 0; i < kEach; ++i) tx.send(i); });
    std::thread tb([tx = b_tx] { for (int i = 0; i < kEach; ++i) tx.send(i); });
    int got = 0;
    while (got < 2 * kEach) {
        auto which = yat::select_until(yat::ChannelClock::now() + yat::testkit::patience, a_rx, b_rx);
        ASSERT_TRUE(which.has_value());
        // This thread is the sole receiver, so a message reported by select is still there to
        // take. a_tx and b_tx live on in this scope, so a ready channel cannot mean a closed one.
        auto r = *which == 0 ? a_rx.try_recv() : b_rx.try_recv();
        ASSERT_TRUE(r.ok());
        ++got;
    }
    ta.join();
    tb.join();
}

TEST(ReplyChannel, OneAnswerOrCloseWhenAnswererGoes) {
    auto [reply, wait] = yat::make_reply_channel<int>();
    std::thread t([reply = std::move(reply)]() mutable { EXPECT_TRUE(reply.send(42)); });
    auto got = wait.recv_for(yat::testkit::patience);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 42);
    t.join();

    auto [reply2, wait2] = yat::make_reply_channel<int>();
    { auto gone = std::move(reply2); }
    EXPECT_TRUE(wait2.recv_for(yat::testkit::patience).closed());

    auto [reply3, wait3] = yat::make_reply_channel<int>();
    { auto stopped_waiting = std::move(wait3); }
    // The other direction: once the waiter is gone, send reports that the answer was not taken.
    EXPECT_FALSE(reply3.send(1));
}

}  // namespace
