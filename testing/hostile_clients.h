#pragma once
// Clients a loopback server must outlast: connections that never send, and
// connections that send their request a byte at a time. Each helper reports
// what it observes (an answer, the server closing the connection), so tests
// wait for that rather than for a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace yat::testkit {

using Millis = std::chrono::milliseconds;

// `count` connections to 127.0.0.1:port that send nothing.
inline std::vector<net::Socket> idle_connections(std::uint16_t port, std::size_t count) {
    std::vector<net::Socket> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto s = net::connect({"127.0.0.1", port}, Millis(10'000));
        if (s) out.push_back(std::move(*s));
    }
    return out;
}

// True once the server has ended the connection (end of stream or a
// reset), waiting at most `limit`; bytes it sends are skipped.
inline bool closed_by_server(const net::Socket& socket, Millis limit) {
    const auto until = net::Clock::now() + limit;
    char buffer[512];
    for (;;) {
        auto got = net::read_some(socket, buffer, until);
        if (got.kind == net::ReadSome::Kind::End || got.kind == net::ReadSome::Kind::Failed) return true;
        if (got.kind == net::ReadSome::Kind::TimedOut) return false;
    }
}

// One request written whole, then everything the server sends until it
// closes (at most `limit`): "" when it closed without an answer.
inline std::string ask(std::uint16_t port, std::string_view request, Millis limit = Millis(20'000)) {
    auto s = net::connect({"127.0.0.1", port}, limit);
    if (!s || !net::write_all(*s, request)) return "";
    auto got = net::read_to_end(*s, {.deadline = net::Clock::now() + limit});
    return got ? *got : "";
}

// `count` connections that each send `start`, then one more byte ("a")
// every `every`, on a thread of their own, until the test ends them or the
// server closes them.
class TricklingCrowd {
public:
    TricklingCrowd(std::uint16_t port, std::size_t count, std::string start = "GET /",
                   Millis every = Millis(200))
        : shared_(std::make_shared<Shared>()) {
        for (auto& s : idle_connections(port, count)) {
            (void)net::write_all(s, start);
            shared_->sockets.push_back({std::move(s), false});
        }
        thread_ = std::thread([shared = shared_, every] {
            while (!shared->stop.load()) {
                std::size_t open = 0;
                {
                    std::lock_guard lock(shared->mutex);
                    for (auto& [socket, closed] : shared->sockets) {
                        if (closed) continue;
                        closed = closed_by_server(socket, Millis(0)) || !net::write_all(socket, "a");
                        if (!closed) ++open;
                    }
                }
                shared->open.store(open);
                if (open == 0) break;
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~TricklingCrowd() {
        shared_->stop.store(true);
        thread_.join();
    }
    TricklingCrowd(const TricklingCrowd&) = delete;
    TricklingCrowd& operator=(const TricklingCrowd&) = delete;

    std::size_t size() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sockets.size();
    }
    // Connections the server has not closed yet (as of the last round).
    std::size_t open() const { return shared_->open.load(); }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::pair<net::Socket, bool>> sockets;  // and whether the server closed it
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> open{SIZE_MAX};
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace yat::testkit
