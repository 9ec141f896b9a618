#pragma once
// The service's loopback HTTP interface: one request per connection, one JSON
// answer, then the connection is closed. Task questions go to the task manager
// over the request channel; the interface itself keeps no state.
//
// Bounds: a head of at most 16 KiB, 1 MiB in all, 10 s for the whole request
// and 64 connections at once (a new one closes the connection idle longest
// that is still sending its request); past a bound, or when the client ends
// before the head or the announced body is complete, the connection is closed
// without a reply. A head that leaves the body's length unclear (see
// find_content_length) is answered 400 "invalid HTTP request". The body is
// exactly the announced length: bytes after it are no part of it. A request
// waiting for the manager's reply leaves its place and waits among at most 256
// others, so slow creations never shut out the rest.
// Requests must name a loopback Host and carry no Origin (a web page in the
// user's browser must not reach the service): else 403 "forbidden".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "common/result.h"
#include "platform/net.h"
#include "yat_down/api.h"

namespace yat::down {

struct HttpLimits {
    std::size_t max_head = 16 * 1024;
    std::size_t max_total = 1024 * 1024;
    std::chrono::milliseconds per_connection{10'000};
    std::chrono::milliseconds receive_idle{5'000};
    std::chrono::milliseconds reply_wait{5'000};
    std::size_t max_connections = 64;
    // Connections waiting for the manager's reply without a place (a
    // creation waits up to reply_wait for its .torrent file).
    std::size_t max_waiting = 256;
};

// Connections that are answering (from a complete request to the closed
// socket), so the service can let the last answers out before it exits.
class AnswersInFlight {
public:
    class Guard {
    public:
        explicit Guard(AnswersInFlight& owner) : owner_(&owner) {}
        Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        AnswersInFlight* owner_;
    };

    Guard enter();
    // True when none is left before the deadline.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
};

// Shared by the server and its connections.
struct HttpContext {
    HttpLimits limits;
    AnswersInFlight answering;
};

// Serves the interface on `listener`: one thread per connection, until the
// returned server is released.
Result<http::Server> start_http_interface(net::Socket listener, RequestSender requests,
                                          std::shared_ptr<HttpContext> context);

// Reads one request, answers it (or not, past a bound or on a broken read),
// and closes the socket in every case.
Status handle_http_request(net::Socket socket, RequestSender requests, HttpContext& context);

// --- pieces, open for tests -------------------------------------------------

// The announced body length; nothing when it is unclear (http::find_content_length).
std::optional<std::uint64_t> find_content_length(std::string_view head);
// True when the head names a loopback Host (127.0.0.1, localhost, [::1], any
// port) exactly once and has no Origin header.
bool head_is_allowed(std::string_view head);

struct Route {
    enum class Kind { Get, Health, Create, NotFound } kind = Kind::NotFound;
    std::optional<std::string> task_id;  // Get: absent for the list
};
Route route_request(std::string_view head_text);

std::string response_head(int status, std::size_t body_length);
// Plain bodies: the health, not-found, forbidden and shutting-down answers.

inline constexpr std::string_view kHealthBody = R"({"ok":true})";
inline constexpr std::string_view kNotFoundBody = R"({"error":"not found","ok":false})";
inline constexpr std::string_view kForbiddenBody = R"({"error":"forbidden","ok":false})";
inline constexpr std::string_view kShuttingDownBody = R"({"error":"service shutting down","ok":false})";

}  // namespace yat::down
