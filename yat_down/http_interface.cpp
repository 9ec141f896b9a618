/*
 * Answers the service's HTTP requests, passing task questions to the manager and replying to the
 * rest directly. Both handle_http_request and the server's handler go through answer_raw, which
 * counts the connection as answering, and then answer, which checks the head, picks the route and
 * either writes at once or sends a request that carries a reply channel. With a handover the wait
 * for the reply can leave the thread; otherwise the thread waits itself, up to the same deadline.
 * Guards of AnswersInFlight span both paths, so the count reaches zero only when no answer is
 * pending.
 */
#include "yat_down/http_interface.h"

#include <algorithm>
#include <thread>

#include "common/text.h"

namespace yat::down {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

http::RequestLimits request_limits(const HttpLimits& limits) {
    return {.max_head = limits.max_head,
            .max_total = limits.max_total,
            .read_piece = 8192,
            .per_read = limits.receive_idle,
            .per_connection = limits.per_connection};
}

// Answers are small, so a client that does not read cannot hold the thread long.
constexpr Millis kWriteStall{5'000};

http::Response json_response(int status, std::string body) {
    http::Response r;
    r.status = std::to_string(status) + " OK";
    r.content_type = "application/json";
    r.body = std::move(body);
    r.no_store = false;
    return r;
}

http::Response envelope_response(int status, const ApiReply& reply) {
    std::string body;
    body.reserve(128);
    write_envelope_body(reply, body);
    return json_response(status, std::move(body));
}

// The answer to a received reply, or to none: the wait ended or the manager
// dropped the request.
http::Response reply_response(Received<ApiReply> got) {
    if (!got) return envelope_response(400, error_reply("request timeout"));
    return envelope_response(got->ok ? 200 : 400, *got);
}

// Answers a complete request: the Host/Origin check, then the route. A
// question for the manager is sent, and its connection handed over to wait
// for the reply when the server can take it, else answered here.
Status answer(const net::Socket& socket, const http::Request& request, RequestSender requests,
              HttpContext& context, http::Handover* handover) {
    auto write = [&socket](http::Response response) { return http::write_response(socket, response, kWriteStall); };
    // Comes before the route, so a request that fails the check gets 403 even for /health or an
    // unknown path.
    if (!head_is_allowed(request.head)) return write(json_response(403, std::string(kForbiddenBody)));
    Route route = route_request(request.head);
    ApiRequest api_request;
    switch (route.kind) {
        case Route::Kind::NotFound: return write(json_response(404, std::string(kNotFoundBody)));
        case Route::Kind::Health: return write(json_response(200, std::string(kHealthBody)));
        case Route::Kind::Create: {
            // Parsed here, so a malformed body is answered without involving the manager.
            auto parsed = parse_create_task(request.body);
            if (!parsed) return write(envelope_response(400, error_reply("invalid JSON: " + parsed.error())));
            api_request = request::Create{{}, std::move(*parsed)};
            break;
        }
        case Route::Kind::Get: api_request = request::Get{{}, route.task_id}; break;
    }
    // Named ends, not a structured binding: the lambda below captures one.
    auto channel = make_reply_channel<ApiReply>();
    auto& reply_tx = channel.first;
    // Shared because the ready and finish callbacks and the blocking wait at the end all use this
    // one receiver.
    auto reply_rx = std::make_shared<ReplyReceiver<ApiReply>>(std::move(channel.second));
    // Both request kinds were built with an empty reply member; whichever is active receives the
    // sending end here, before it goes out.
    std::visit([&](auto& r) { r.reply = std::move(reply_tx); }, api_request);
    const bool sent = requests.send(std::move(api_request));
    // Gives up this connection's sender before the wait, so a connection waiting for its reply
    // does not hold one.
    requests.reset();
    if (!sent) return write(json_response(503, std::string(kShuttingDownBody)));
    // Fixed once for both ways of waiting, so a handover that is not taken does not lengthen the
    // wait.
    const auto deadline = Clock::now() + context.limits.reply_wait;
    if (handover) {
        // A second guard, taken while the one in answer_raw is still held: the count goes from 1
        // to 2 and back to 1 when this thread leaves, so wait_idle_until cannot see zero in
        // between. The finish callback keeps it alive until the late answer is written.
        auto in_flight = std::make_shared<AnswersInFlight::Guard>(context.answering.enter());
        bool handed = handover->wait({
            .ready = [reply_rx] { return reply_rx->ready(); },
            .deadline = deadline,
            .finish =
                [reply_rx, in_flight](const net::Socket& s) {
                    // Does not wait: it takes the reply if there is one, and at the deadline finds
                    // none, which becomes the "request timeout" answer.
                    http::Response response = reply_response(reply_rx->try_recv());
                    (void)http::write_response(s, response, kWriteStall);
                },
        });
        // From here the answer belongs to finish; writing one here as well would answer twice.
        if (handed) return ok_status();
    }
    return write(reply_response(reply_rx->recv_until(deadline)));
}

Status answer_raw(const net::Socket& socket, http::RawRequest raw, RequestSender requests, HttpContext& context,
                  http::Handover* handover) {
    using Fault = http::RawRequest::Fault;
    // These faults end without any response being written. BadFraming goes on, because it is
    // answered with a 400.
    if (raw.fault != Fault::None && raw.fault != Fault::BadFraming) return Error{"invalid HTTP request"};
    // Counted only once the request has been read, so a client that is slow to send does not hold
    // up wait_idle_until.
    auto guard = context.answering.enter();
    if (raw.fault == Fault::BadFraming) {
        // The body's end is unknown: refused whatever arrived with the head.
        auto refused = envelope_response(400, error_reply("invalid HTTP request"));
        return http::write_response(socket, refused, kWriteStall);
    }
    return answer(socket, http::parse_request(raw), std::move(requests), context, handover);
}

}  // namespace

AnswersInFlight::Guard::~Guard() {
    // A moved-from guard has no owner, so each enter is matched by exactly one decrement.
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->m_);
        --owner_->count_;
    }
    owner_->cv_.notify_all();
}

// The guard keeps a plain pointer to this object, which therefore has to outlive it.
AnswersInFlight::Guard AnswersInFlight::enter() {
    std::lock_guard lock(m_);
    ++count_;
    return Guard(*this);
}

// The predicate is checked before waiting, so an idle counter gives true at once even when the
// deadline has passed. It is checked again after every wake-up, since one finished answer need not
// be the last.
bool AnswersInFlight::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    return cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
}

std::optional<std::uint64_t> find_content_length(std::string_view head) { return http::find_content_length(head); }

bool head_is_allowed(std::string_view head) { return http::loopback_host_without_origin(head); }

// A missing method or path becomes an empty view, which matches no branch and leaves the route at
// NotFound.
Route route_request(std::string_view head_text) {
    auto words = http::request_line_words(head_text);
    std::string_view method = words.size() > 0 ? std::string_view(words[0]) : std::string_view();
    std::string_view path = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    Route r;
    if (method == "GET" && path == "/tasks") {
        r.kind = Route::Kind::Get;
    } else if (method == "GET" && path.size() > 6 && path.starts_with("/tasks/")) {
        r.kind = Route::Kind::Get;
        // The text after "/tasks/" is the id as it stands: "/tasks/42" gives "42".
        r.task_id = std::string(path.substr(7));
    } else if (method == "GET" && path == "/health") {
        r.kind = Route::Kind::Health;
    } else if (method == "POST" && path == "/tasks") {
        r.kind = Route::Kind::Create;
    }
    return r;
}

std::string response_head(int status, std::size_t body_length) {
    return http::response_head(std::to_string(status) + " OK", "application/json", body_length, false);
}

Status handle_http_request(net::Socket socket, RequestSender requests, HttpContext& context) {
    auto raw = http::read_request(socket, request_limits(context.limits));
    // The null handover makes answer wait for the manager on the calling thread.
    return answer_raw(socket, std::move(raw), std::move(requests), context, nullptr);
}

Result<http::Server> start_http_interface(net::Socket listener, RequestSender requests,
                                          std::shared_ptr<HttpContext> context) {
    http::ServerOptions options;
    options.limits = request_limits(context->limits);
    options.write_stall = kWriteStall;
    options.max_connections = context->limits.max_connections;
    options.max_waiting = context->limits.max_waiting;
    // The handler keeps one sender and copies it for each request, because answer_raw uses up the
    // one it is given. Its shared context keeps the limits and the counter alive as long as the
    // handler exists.
    auto handler = [requests = std::move(requests), context](const net::Socket& socket, http::RawRequest raw,
                                                             http::Handover& handover) {
        // No error of a connection is reported anywhere.
        (void)answer_raw(socket, std::move(raw), requests, *context, &handover);
    };
    return http::Server::start(std::move(listener), std::move(options), std::move(handler));
}

}  // namespace yat::down
