// The built service fetching .torrent files from a hostile web server: bodies
// without end, lengths past the limit, servers that hang up or never answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "testing/blackbox.h"

namespace {

using namespace std::chrono_literals;
namespace bb = yat::blackbox;
namespace fs = std::filesystem;
namespace net = yat::net;

constexpr std::size_t kLimit = 16 * 1024 * 1024;
constexpr const char* kQuiet = R"("enable_dht":false,"enable_lsd":false,"enable_upnp":false,"enable_natpmp":false)";
constexpr const char* kTimeoutReply = R"({"ok":false,"error":"request timeout"})";

std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// A web server whose every connection gets the same behaviour once its
// request head has arrived. It counts the connections open at once.
class HostileServer {
public:
    using Behaviour = std::function<void(const net::Socket&, const std::atomic<bool>& stopping)>;

    explicit HostileServer(Behaviour behave) : behave_(std::move(behave)) {
        auto listener = net::listen({"127.0.0.1", 0});
        if (!listener) throw std::runtime_error(listener.error());
        listener_ = std::move(*listener);
        port_ = *net::local_port(listener_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~HostileServer() {
        stopping_ = true;
        acceptor_.join();
        for (auto& t : served_) t.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::size_t connections() const { return accepted_.load(); }
    std::size_t most_at_once() const { return most_.load(); }

    // Keeps the connection open, answering nothing, until the client or the test ends it.
    static void hold(const net::Socket& s, const std::atomic<bool>& stopping) {
        char buffer[4096];
        while (!stopping) {
            auto got = net::read_some(s, buffer, net::Clock::now() + 100ms);
            if (got.kind == net::ReadSome::Kind::End || got.kind == net::ReadSome::Kind::Failed) return;
        }
    }

private:
    void accept_loop() {
        while (!stopping_) {
            auto s = net::accept(listener_, 50ms);
            if (!s) continue;
            ++accepted_;
            served_.emplace_back([this, s = std::move(*s)]() mutable {
                const std::size_t now = ++open_;
                std::size_t most = most_.load();
                while (now > most && !most_.compare_exchange_weak(most, now)) {
                }
                read_head(s);
                behave_(s, stopping_);
                s.close();
                --open_;
            });
        }
    }
    void read_head(const net::Socket& s) {
        std::string head;
        char buffer[4096];
        while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
            auto got = net::read_some(s, buffer, net::Clock::now() + 100ms);
            if (got.kind == net::ReadSome::Kind::End || got.kind == net::ReadSome::Kind::Failed) return;
            if (got.kind == net::ReadSome::Kind::Data) head.append(buffer, got.bytes);
        }
    }

    Behaviour behave_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0}, open_{0}, most_{0};
    std::thread acceptor_;
    std::vector<std::thread> served_;  // only the acceptor touches it until the join
};

// Sends the head, then `bytes` of filler in blocks, as long as the client
// takes them and the test goes on.
void send_body(const net::Socket& s, const std::atomic<bool>& stopping, const std::string& head,
               std::size_t bytes) {
    if (!net::write_all(s, head)) return;
    const std::string block(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < bytes && !stopping;) {
        const std::size_t n = std::min(block.size(), bytes - sent);
        if (!net::write_all(s, std::string_view(block).substr(0, n), net::Clock::now() + 10s)) return;
        sent += n;
    }
}

class TorrentFetchService : public ::testing::Test {
protected:
    bb::Process start_serving() {
        port_ = bb::unused_port();
        box_.write_file("down_config.json", "{\"http_port\":" + std::to_string(port_) + ",\"listen_port\":" +
                                                std::to_string(bb::unused_port()) + "," + kQuiet + "}");
        bb::Process p = box_.start({.env = {{"YAT_MUTEX_DIR", box_.dir().string()}}});
        EXPECT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
        return p;
    }
    std::string get(std::string_view path) {
        return bb::exchange(port_, "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").reply;
    }
    std::string create_request(const std::string& torrent_url, const std::string& folder) const {
        const std::string body = "{\"torrent_url\":\"" + torrent_url + "\",\"save_dir\":\"" +
                                 (box_.dir() / "dl" / folder).string() + "\"}";
        return "POST /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    std::string create(const std::string& torrent_url, const std::string& folder) {
        return body_of(bb::exchange(port_, create_request(torrent_url, folder)).reply);
    }
    // The files in cache/ (none when it is missing).
    std::vector<std::string> cached() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(box_.dir() / "cache", ec)) names.push_back(e.path().filename());
        return names;
    }

    bb::Sandbox box_{bb::built_program("yat_down")};
    std::uint16_t port_ = 0;
};

// A fetch that fails for any reason answers with its error and leaves no
// file in cache/; a .torrent past 16 MiB is refused with the limit named,
// at once when its length is announced, even if the body never comes.
TEST_F(TorrentFetchService, FailedFetchesAnswerTheirErrorAndLeaveNothingInCache) {
    const std::string too_large = R"({"ok":false,"error":"the .torrent file is larger than 16 MiB"})";
    struct Case {
        const char* name;
        HostileServer::Behaviour behave;
        std::string reply_fragment;
    };
    const Case cases[] = {
        {"endless body",
         [](const net::Socket& s, const std::atomic<bool>& stopping) {
             send_body(s, stopping, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 1024 * kLimit);
         },
         too_large},
        {"announced past the limit, then silence",
         [](const net::Socket& s, const std::atomic<bool>& stopping) {
             if (net::write_all(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\nd8:"))
                 HostileServer::hold(s, stopping);
         },
         too_large},
        {"hangs up mid-body",
         [](const net::Socket& s, const std::atomic<bool>& stopping) {
             send_body(s, stopping, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 40000);
         },
         R"({"ok":false,"error":"transfer closed with 60000 bytes remaining to read"})"},
        {"bad status",
         [](const net::Socket& s, const std::atomic<bool>&) {
             (void)net::write_all(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
         },
         R"({"ok":false,"error":"The requested URL returned error: 404"})"},
    };
    auto p = start_serving();
    int n = 0;
    for (const Case& c : cases) {
        HostileServer server(c.behave);
        EXPECT_EQ(create(server.url("/game.torrent"), std::to_string(n++)), c.reply_fragment) << c.name;
        EXPECT_EQ(cached(), std::vector<std::string>{}) << c.name;
    }
    EXPECT_EQ(body_of(get("/tasks")), R"({"ok":true,"tasks":[]})");

    // Exactly the limit is taken: the file stays as the task's source.
    HostileServer exact([](const net::Socket& s, const std::atomic<bool>& stopping) {
        send_body(s, stopping, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n", kLimit);
    });
    const std::string reply = create(exact.url("/game.torrent"), "exact");
    EXPECT_NE(reply.find(R"("error":"BT start failed: )"), std::string::npos) << reply;
    ASSERT_EQ(cached().size(), 1u);
    EXPECT_EQ(fs::file_size(box_.dir() / "cache" / cached()[0]), kLimit);
    EXPECT_TRUE(p.running());
}

// Creations waiting on a server that never answers do not shut the interface:
// with 70 of them waiting, the health probe and the list answer within 1 s,
// every creation gets its "request timeout", and at most 16 fetches run at once.
TEST_F(TorrentFetchService, ManyWaitingCreationsLeaveTheInterfaceOpen) {
    HostileServer server(HostileServer::hold);
    auto p = start_serving();
    constexpr int kCreations = 70;
    std::vector<net::Socket> creations;
    for (int i = 0; i < kCreations; ++i) {
        auto s = net::connect({"127.0.0.1", port_}, 10s);
        ASSERT_TRUE(s) << s.error();
        ASSERT_TRUE(net::write_all(*s, create_request(server.url("/t" + std::to_string(i) + ".torrent"), "w")));
        creations.push_back(std::move(*s));
    }
    ASSERT_TRUE(bb::eventually([&] { return server.connections() >= 16; })) << server.connections();

    // Asked again and again while the creations wait (each waits 5 s): the
    // places fill within the first few of these.
    for (int round = 0; round < 20; ++round) {
        for (const char* path : {"/health", "/tasks"}) {
            const auto asked = std::chrono::steady_clock::now();
            const std::string reply = get(path);
            const auto took = std::chrono::steady_clock::now() - asked;
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << path << " in round " << round << ": " << reply;
            EXPECT_LT(took, 1s) << path << " in round " << round;
        }
    }

    for (auto& s : creations) {
        auto reply = net::read_to_end(s, {.deadline = net::Clock::now() + yat::testkit::patience});
        ASSERT_TRUE(reply);
        EXPECT_EQ(body_of(*reply), kTimeoutReply) << *reply;
    }
    EXPECT_LE(server.most_at_once(), 16u);
    EXPECT_TRUE(p.running());
}

}  // namespace
