/*
 * Exercises the TCP helpers over loopback: a full exchange with a half-close, time limits, refused
 * and conflicting addresses, and writes to a peer that has gone. Each test listens on port 0, so
 * the system picks a free port, and local_port tells the client where to connect. Failures are
 * expected as error results, with kTimedOut for a limit that ran out, and never as a signal that
 * ends the process.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "testing/temp_folder.h"
#include "testing/patience.h"

namespace yat::net {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, ExchangeWithHalfCloseAndLimits) {
    auto listener = listen({"127.0.0.1", 0});
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto port = local_port(*listener);
    ASSERT_TRUE(port.ok());

    std::thread server([&] {
        auto conn = accept(*listener, yat::testkit::patience);
        ASSERT_TRUE(conn.ok());
        // Takes the first five of the eleven bytes sent; the other six must stay readable for the
        // next call.
        auto got = read_to_end(*conn, {.max_bytes = 5, .deadline = Clock::now() + yat::testkit::patience});
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, "hello");  // stopped at the limit
        // Has no byte limit, so it returns only once the client has shut down its writing side.
        auto rest = read_to_end(*conn, {.deadline = Clock::now() + yat::testkit::patience});
        ASSERT_TRUE(rest.ok());
        EXPECT_EQ(*rest, " world");
        EXPECT_TRUE(write_all(*conn, "ok").ok());
    });
    auto client = connect({"127.0.0.1", *port}, yat::testkit::patience);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(write_all(*client, "hello world").ok());
    // Closes one direction only: the server sees the end of the request, while the client can
    // still receive the reply.
    ASSERT_TRUE(shutdown_write(*client).ok());
    ASSERT_TRUE(set_read_timeout(*client, yat::testkit::patience).ok());
    // Ends when the server thread finishes and its connection goes out of scope.
    auto reply = read_to_end(*client);
    server.join();
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "ok");
}

TEST(Tcp, TimeLimitsReportTimeOut) {
    auto listener = listen({"127.0.0.1", 0});
    ASSERT_TRUE(listener.ok());
    auto port = *local_port(*listener);
    // Nobody has connected yet, so only the 50 ms limit can end this call.
    auto none = accept(*listener, 50ms);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), kTimedOut);

    // Succeeds before accept is called, because the kernel completes the handshake for a listening
    // socket by itself.
    auto client = connect({"127.0.0.1", port}, yat::testkit::patience);
    ASSERT_TRUE(client.ok());
    auto conn = accept(*listener, yat::testkit::patience);
    ASSERT_TRUE(conn.ok());
    // Silent peer: the deadline ends the read, and so does the kernel time-out.
    auto idle = read_to_end(*conn, {.idle = 100ms});
    ASSERT_FALSE(idle.ok());
    EXPECT_EQ(idle.error(), kTimedOut);
    ASSERT_TRUE(set_read_timeout(*client, 100ms).ok());
    // Passes no limits of its own, so the time-out set on the socket is what ends it.
    auto plain = read_to_end(*client);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), kTimedOut);
}

TEST(Tcp, BindConflictAndRefusedConnect) {
    auto first = listen({"127.0.0.1", 0});
    ASSERT_TRUE(first.ok());
    auto port = *local_port(*first);
    EXPECT_FALSE(listen({"127.0.0.1", port}).ok());
    first->close();
    // The port was in use a moment ago and has just been closed, so the connect meets an address
    // without a listener.
    auto refused = connect({"127.0.0.1", port}, 1s);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(connect({"not-an-ip", port}, 1s).ok());
}

TEST(Tcp, WriteToVanishedPeerFailsWithoutSignal) {
    auto listener = listen({"127.0.0.1", 0});
    auto client = connect({"127.0.0.1", *local_port(*listener)}, yat::testkit::patience);
    ASSERT_TRUE(client.ok());
    accept(*listener, yat::testkit::patience)->close();
    std::string big(1 << 20, 'x');
    Status st = ok_status();
    // The first writes may succeed, since the kernel can buffer bytes before it learns that the
    // peer is gone. Up to 20 rounds of 1 MiB leave time for the failure to show.
    for (int i = 0; i < 20 && st.ok(); ++i) st = write_all(*client, big);
    EXPECT_FALSE(st.ok());  // and the process is still alive: no SIGPIPE
}

// The kernel's file sending has no flag against the signal.
TEST(Tcp, FileSentToVanishedPeerFailsWithoutSignal) {
    yat::testkit::TempFolder folder("send-file");
    const auto path = folder.path() / "big.bin";
    std::ofstream(path, std::ios::binary) << std::string(16 << 20, 'f');
    auto file = platform::File::open_read(path);
    ASSERT_TRUE(file.ok());
    auto listener = listen({"127.0.0.1", 0});
    auto client = connect({"127.0.0.1", *local_port(*listener)}, yat::testkit::patience);
    ASSERT_TRUE(client.ok());
    auto server = accept(*listener, yat::testkit::patience);
    ASSERT_TRUE(server.ok());
    client->close();
    Status st = ok_status();
    // Repeats for the same reason as the plain write: up to four rounds of 16 MiB, far more than
    // the socket buffers are likely to absorb unnoticed.
    for (int i = 0; i < 4 && st.ok(); ++i) st = send_file(*server, "HTTP/1.1 200 OK\r\n\r\n", *file, 16 << 20, 5s);
    EXPECT_FALSE(st.ok());  // and the process is still alive: no SIGPIPE
}

}  // namespace
}  // namespace yat::net
