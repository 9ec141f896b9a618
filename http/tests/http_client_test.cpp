#include "http/http_client.h"

#include "platform/net.h"
#include "testing/patience.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace yat::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server with a page, a big body, redirects (to http and to
// another scheme), an error status and a body that stops half way.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(init_http_client());
        server_.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
            // Echoing the header shows what the client really sent: with the agent "yat_test/1"
            // the body is "hello yat_test/1".
            res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100'000, 'b'), "application/octet-stream");
        });
        server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                // These three bytes go out before the wait, so the client has a complete head and
                // a started body when the silence begins.
                sink.write("abc", 3);
                // Holds the body until the test ends.
                std::unique_lock lock(m_);
                // The predicate covers a release that came before the wait as well as a spurious
                // wakeup; the time limit keeps the server thread from hanging for good.
                cv_.wait_for(lock, yat::testkit::patience, [this] { return released_; });
                return false;
            });
        });
        // Holds the head until the test ends.
        server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_);
            cv_.wait_for(lock, yat::testkit::patience, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        server_.Get("/hop-silent", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/silent"); });
        // Binding comes first so that the port is known before listening starts; listen_after_bind
        // blocks, hence the thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(5ms);
        // The port is part of the name, so test processes running at the same time on one machine
        // don't share a folder.
        dir_ = fs::temp_directory_path() / ("yat-http-client-" + std::to_string(port_));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        {
            // The order matters: the flag is set under the lock and the handlers are woken before
            // the server is stopped and joined. Otherwise a handler still blocked would delay the
            // join until its patience ran out.
            std::lock_guard lock(m_);
            released_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
        fs::remove_all(dir_);
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    fs::path dir_;
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_, because handlers read it on server threads while teardown sets it.
    bool released_ = false;
};

TEST_F(ClientTest, TextWithCapRedirectsAndStatus) {
    auto client = Client::create({.user_agent = "yat_test/1"});
    ASSERT_TRUE(client.ok()) << client.error();
    auto page = client->get_text(url("/page"), 1000);
    ASSERT_TRUE(page.ok()) << page.error;
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "hello yat_test/1");

    auto hop = client->get_text(url("/hop"), 1000);  // the same handle again
    EXPECT_EQ(hop.body, "hello yat_test/1");

    // The cap is inclusive. The body has 100'000 bytes, so 99'999 is one too few and yields no
    // partial body, while 100'000 passes.
    auto big = client->get_text(url("/big"), 99'999);
    EXPECT_EQ(big.fault, FetchFault::TooLarge);
    EXPECT_TRUE(big.body.empty());
    EXPECT_TRUE(client->get_text(url("/big"), 100'000).ok());

    // An error status is an answer, not a failure, unless asked.
    auto missing = client->get_text(url("/missing"), 1000);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone");
    // The same 404 that was an answer above becomes a fault once this option is set.
    auto strict = Client::create({.fail_on_http_error = true});
    EXPECT_EQ(strict->get_text(url("/missing"), 1000).fault, FetchFault::HttpStatus);

    // No other scheme, not even through a redirect.
    auto escaped = client->get_text(url("/to-file"), 100'000);
    EXPECT_FALSE(escaped.ok());
    EXPECT_TRUE(escaped.body.empty());
    EXPECT_FALSE(client->get_text("file:///etc/passwd", 100'000).ok());
}

TEST_F(ClientTest, RedirectsLeftToTheCaller) {
    auto client = Client::create({.follow_redirects = false});
    auto hop = client->get_text(url("/hop"), 1000);
    ASSERT_TRUE(hop.ok());
    EXPECT_EQ(hop.status, 302);
    // The server names only "/page"; the client reports the target resolved to an absolute URL.
    EXPECT_EQ(hop.redirect_url, url("/page"));
    EXPECT_TRUE(hop.head_received);
}

TEST_F(ClientTest, DeadlinesForTheHeadAndForTheBody) {
    auto client = Client::create({.head_timeout = 300ms, .body_timeout = 300ms});
    auto silent = client->get_text(url("/silent"), 1000);
    EXPECT_EQ(silent.fault, FetchFault::HeadDeadline);
    EXPECT_FALSE(silent.head_received);
    // A followed redirect's head is not the final one.
    auto hopped = client->get_text(url("/hop-silent"), 1000);
    EXPECT_EQ(hopped.fault, FetchFault::HeadDeadline);
    EXPECT_FALSE(hopped.head_received);
    // The head arrives at once, so only the body limit can run out here.
    auto stalled = client->get_text(url("/stall"), 1000);
    EXPECT_EQ(stalled.fault, FetchFault::BodyDeadline);
    EXPECT_TRUE(stalled.head_received);
    // After three timed-out transfers the same client must still complete an ordinary one.
    EXPECT_TRUE(client->get_text(url("/page"), 1000).ok());
}

TEST_F(ClientTest, NoHeadWhenNobodyListens) {
    auto client = Client::create({.connect_timeout = 5s});
    int dead = 0;
    {
        auto listener = net::listen({"127.0.0.1", 0});  // bound, then closed: nothing listens there
        ASSERT_TRUE(listener.ok());
        // The port is read while the listener is open; leaving the block closes it, and connecting
        // is then refused.
        dead = *net::local_port(*listener);
    }
    auto got = client->get_text("http://127.0.0.1:" + std::to_string(dead) + "/", 10);
    EXPECT_EQ(got.fault, FetchFault::NotConnected);
    EXPECT_FALSE(got.head_received);
    EXPECT_FALSE(got.error.empty());
}

TEST_F(ClientTest, FileWithProgressRefusalAndStall) {
    auto client = Client::create({});
    std::uint64_t last_done = 0, last_total = 0;
    FileTransfer transfer{.path = dir_ / "big.bin"};
    transfer.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        // Demands strict growth from 0, so a call that reports no new bytes fails the test.
        EXPECT_GT(done, last_done);
        last_done = done;
        last_total = total;
    };
    auto got = client->get_file(url("/big"), transfer);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(last_done, 100'000u);
    EXPECT_EQ(last_total, 100'000u);
    EXPECT_EQ(fs::file_size(transfer.path), 100'000u);

    // The head is seen before anything is created; refusing it leaves no file.
    FileTransfer refused{.path = dir_ / "missing.bin"};
    long seen = 0;
    // The callback gets the 404 itself, since this client doesn't treat error statuses as faults.
    refused.on_head = [&](long status, std::uint64_t) {
        seen = status;
        return false;
    };
    EXPECT_EQ(client->get_file(url("/missing"), refused).fault, FetchFault::Stopped);
    EXPECT_EQ(seen, 404);
    EXPECT_FALSE(fs::exists(refused.path));

    // A body folder in the way of the file is a create fault.
    fs::create_directories(dir_ / "taken");
    FileFault fault;
    EXPECT_FALSE(client->get_file(url("/page"), {.path = dir_ / "taken"}, &fault).ok());
    EXPECT_EQ(fault.step, FileFault::Step::Create);

    // Three bytes arrive and then nothing for 300 ms, which is reported as a stall rather than a
    // body deadline.
    FileTransfer stalled{.path = dir_ / "stall.bin", .stall = 300ms};
    auto stall = client->get_file(url("/stall"), stalled);
    EXPECT_EQ(stall.fault, FetchFault::Stalled);

    FileTransfer capped{.path = dir_ / "capped.bin", .max_bytes = 1000};
    EXPECT_EQ(client->get_file(url("/big"), capped).fault, FetchFault::TooLarge);
}

TEST(ResolveUrl, AgainstABase) {
    // The base's folder is /a/; going up one level gives /, hence /c.js.
    EXPECT_EQ(resolve_url("http://h/a/b.html", "../c.js"), "http://h/c.js");
    EXPECT_EQ(resolve_url("", "http://h/x"), "http://h/x");
    // A relative reference without a base can't become a URL, so the result is empty.
    EXPECT_EQ(resolve_url("", "relative"), std::nullopt);
}

}  // namespace
}  // namespace yat::http
