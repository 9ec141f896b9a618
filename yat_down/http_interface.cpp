#include "yat_down/http_interface.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text.h"

namespace yat::down {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
constexpr std::string_view kTerminator = "\r\n\r\n";

// The whole request read from the socket, or nothing when the connection is
// to be closed without an answer.
std::optional<std::string> read_request(const tcp::Socket& socket, const HttpLimits& limits,
                                        Clock::time_point deadline) {
    std::string buffer;
    char block[8192];
    std::size_t head_end = 0;  // just after the terminator, 0 while not found
    std::size_t content_length = 0;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        auto wait = std::min<Clock::duration>(limits.receive_idle, deadline - now);
        pollfd p{socket.fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<Millis>(wait).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;  // idle or connection time-out, or a poll error
        ssize_t n = ::recv(socket.fd(), block, sizeof block, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0 && errno != ESHUTDOWN) return std::nullopt;
        if (n <= 0) break;  // the client finished sending
        buffer.append(block, static_cast<std::size_t>(n));
        if (buffer.size() > limits.max_total) return std::nullopt;
        if (head_end == 0 && buffer.size() >= 4) {
            auto at = buffer.find(kTerminator);
            if (at != std::string::npos) {
                head_end = at + kTerminator.size();
                if (head_end > limits.max_head) return std::nullopt;
                content_length = find_content_length(std::string_view(buffer).substr(0, head_end));
                if (content_length > limits.max_total - head_end) return std::nullopt;
            } else if (buffer.size() > limits.max_head) {
                return std::nullopt;
            }
        }
        if (head_end != 0 && buffer.size() >= head_end + content_length) break;
    }
    if (buffer.find(kTerminator) == std::string::npos) return std::nullopt;  // "invalid HTTP request"
    return buffer;
}

// Splits `text` at LF, dropping a CR before it.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http(std::string_view s) {
    while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_port(std::string_view s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

bool is_loopback_host(std::string_view value) {
    value = trim_http(value);
    std::string_view host = value, port;
    if (value.starts_with('[')) {
        auto close = value.find(']');
        if (close == std::string_view::npos) return false;
        host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!is_port(port)) return false;
        }
        return host == "[::1]";
    }
    auto colon = value.find(':');
    if (colon != std::string_view::npos) {
        host = value.substr(0, colon);
        if (!is_port(value.substr(colon + 1))) return false;
    }
    return host == "127.0.0.1" || ascii_iequals(host, "localhost");
}

Status send_body(const tcp::Socket& socket, std::string_view body) {
    // Sends of at most 2^31 - 1 bytes; a send of nothing is a failure.
    while (!body.empty()) {
        std::size_t chunk = std::min<std::size_t>(body.size(), 0x7FFFFFFF);
        ssize_t n = ::send(socket.fd(), body.data(), chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{std::strerror(errno)};
        if (n == 0) return Error{"failed to write whole buffer"};
        body.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

// Sends the request and waits for its one reply; nothing when the manager has ended.
std::optional<ApiReply> exchange_with_manager(const RequestSender& requests, ApiRequest request,
                                              const HttpLimits& limits) {
    auto [reply_tx, reply_rx] = make_reply_channel<ApiReply>();
    std::visit([&](auto& r) { r.reply = std::move(reply_tx); }, request);
    if (!requests.send(std::move(request))) return std::nullopt;
    auto got = reply_rx.recv_for(limits.reply_wait);
    if (got) return std::move(*got);
    return error_reply("request timeout");
}

}  // namespace

AnswersInFlight::Guard::~Guard() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->m_);
        --owner_->count_;
    }
    owner_->cv_.notify_all();
}

AnswersInFlight::Guard AnswersInFlight::enter() {
    std::lock_guard lock(m_);
    ++count_;
    return Guard(*this);
}

bool AnswersInFlight::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    return cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
}

std::size_t find_content_length(std::string_view head) {
    std::optional<std::size_t> found;
    std::string text = utf8_lossy(head);
    for_each_line(text, [&](std::string_view line) {
        if (found || line.size() < 15) return;
        if (!line.starts_with("Content-Length:") && !line.starts_with("content-length:")) return;
        std::string_view digits = trim_white_space(line.substr(15));
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return;
        std::size_t value = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) return;
            std::size_t d = static_cast<std::size_t>(c - '0');
            if (value > (SIZE_MAX - d) / 10) return;
            value = value * 10 + d;
        }
        found = value;
    });
    return found.value_or(0);
}

bool head_is_allowed(std::string_view head) {
    int hosts = 0;
    bool loopback = false, origin = false, first = true;
    for_each_line(head, [&](std::string_view line) {
        if (std::exchange(first, false)) return;  // the request line
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view name = line.substr(0, colon);
        if (ascii_iequals(name, "Host")) {
            ++hosts;
            loopback = is_loopback_host(line.substr(colon + 1));
        } else if (ascii_iequals(name, "Origin")) {
            origin = true;
        }
    });
    return hosts == 1 && loopback && !origin;
}

Route route_request(std::string_view head_text) {
    std::string_view first = head_text.substr(0, head_text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // Split at runs of white space (the head is decoded text, so Unicode
    // White_Space counts): the method, then the path.
    auto space_at = [&first](std::size_t pos, std::size_t& next) {
        next = pos;
        auto c = decode_utf8(first, next);
        if (!c) next = pos + 1;  // cannot happen after the lossy decoding
        return c && is_white_space(*c);
    };
    auto next_piece = [&first, &space_at]() {
        std::size_t pos = 0, next = 0;
        while (pos < first.size() && space_at(pos, next)) pos = next;
        std::size_t end = pos;
        while (end < first.size() && !space_at(end, next)) end = next;
        std::string_view piece = first.substr(pos, end - pos);
        first.remove_prefix(end);
        return piece;
    };
    std::string_view method = next_piece();
    std::string_view path = next_piece();
    Route r;
    if (method == "GET" && path == "/tasks") {
        r.kind = Route::Kind::Get;
    } else if (method == "GET" && path.size() > 6 && path.starts_with("/tasks/")) {
        r.kind = Route::Kind::Get;
        r.task_id = std::string(path.substr(7));
    } else if (method == "GET" && path == "/health") {
        r.kind = Route::Kind::Health;
    } else if (method == "POST" && path == "/tasks") {
        r.kind = Route::Kind::Create;
    }
    return r;
}

std::string response_head(int status, std::size_t body_length) {
    return "HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_length) +
           "\r\nConnection: close\r\n\r\n";
}

Status write_response_head(const tcp::Socket& socket, int status, std::size_t body_length) {
    return send_body(socket, response_head(status, body_length));
}

Status write_json_response(const tcp::Socket& socket, int status, std::string_view body) {
    if (auto s = write_response_head(socket, status, body.size()); !s) return s;
    return send_body(socket, body);
}

Status write_envelope(const tcp::Socket& socket, int status, const ApiReply& reply) {
    std::string body;
    body.reserve(128);
    write_envelope_body(reply, body);
    return write_json_response(socket, status, body);
}

Status handle_http_request(tcp::Socket socket, RequestSender requests, HttpContext& context) {
    const HttpLimits& limits = context.limits;
    auto started = Clock::now();
    auto request = read_request(socket, limits, started + limits.per_connection);
    if (!request) return Error{"invalid HTTP request"};
    auto guard = context.answering.enter();
    // Answers are small, so a client that does not read cannot hold the thread long.
    timeval tv{5, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::size_t head_end = request->find(kTerminator) + kTerminator.size();
    std::string head = utf8_lossy(std::string_view(*request).substr(0, head_end - kTerminator.size()));
    std::string_view body = std::string_view(*request).substr(head_end);
    if (!head_is_allowed(head)) return write_json_response(socket, 403, kForbiddenBody);

    Route route = route_request(head);
    ApiRequest api_request;
    switch (route.kind) {
        case Route::Kind::NotFound: return write_json_response(socket, 404, kNotFoundBody);
        case Route::Kind::Health: return write_json_response(socket, 200, kHealthBody);
        case Route::Kind::Create: {
            auto parsed = parse_create_task(body);
            if (!parsed) return write_envelope(socket, 400, error_reply("invalid JSON: " + parsed.error()));
            api_request = request::Create{{}, std::move(*parsed)};
            break;
        }
        case Route::Kind::Get: api_request = request::Get{{}, route.task_id}; break;
    }
    auto reply = exchange_with_manager(requests, std::move(api_request), limits);
    requests.reset();
    if (!reply) return write_json_response(socket, 503, kShuttingDownBody);
    return write_envelope(socket, reply->ok ? 200 : 400, *reply);
}

void serve_connection(tcp::Socket socket, RequestSender requests, std::shared_ptr<HttpContext> context) {
    (void)handle_http_request(std::move(socket), std::move(requests), *context);
    std::lock_guard lock(context->open_m);
    --context->open_connections;
}

[[noreturn]] void accept_loop(tcp::Socket listener, RequestSender requests, std::shared_ptr<HttpContext> context) {
    for (;;) {
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: give the system a moment instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(Millis(20));
            continue;
        }
        tcp::Socket socket(fd);
        {
            std::lock_guard lock(context->open_m);
            if (context->open_connections >= context->limits.max_connections) continue;  // closed unanswered
            ++context->open_connections;
        }
        try {
            std::thread(serve_connection, std::move(socket), requests, context).detach();
        } catch (const std::system_error&) {
            // No thread: the socket went with the thread's arguments and is closed.
            std::lock_guard lock(context->open_m);
            --context->open_connections;
        }
    }
}

}  // namespace yat::down
