/*
 * Carries one window request from a later start to the running primary and brings a short text
 * reply back. forward_to_primary connects, writes the request, closes its sending side and reads
 * the reply. On the primary, serve_instance_connections takes connections one at a time, and
 * answer_request_bytes validates the bytes, queues the request and waits for the verdict that
 * apply_forwarded_request sends from the event loop. The listener's mutex guards the stopped and
 * answering flags, which let the process end in order.
 */
#include "yat_web/instance_channel.h"

#include <algorithm>
#include <thread>

#include "common/text.h"
#include "yat_web/log.h"
#include "yat_web/platform_texts.h"
#include "yat_web/window_requests.h"

namespace yat::web {

Status forward_to_primary(const net::Address& address, std::string_view text, const ChannelTimes& times) {
    Result<net::Socket> conn = Error{""};
    // With the default times this takes about 20 x (150 + 50) ms = 4 s at most before the last
    // connect error is reported.
    for (int attempt = 0; attempt < times.connect_attempts; ++attempt) {
        conn = net::connect(address, times.connect_limit);
        if (conn) break;
        std::this_thread::sleep_for(times.connect_pause);
    }
    if (!conn) return make_error("无法连接到已有 yat_web 实例: " + net_error_text(conn.failure()), conn.failure().kind);
    if (auto st = net::set_read_timeout(*conn, times.reply_read_limit); !st) {
        return Error{"无法设置实例通信超时: " + net_error_text(st.failure())};
    }
    // Bounded like the reply, so a listener that never reads cannot hold us.
    if (auto st = net::write_all(*conn, text, net::Clock::now() + times.reply_read_limit); !st) {
        return Error{"无法转交窗口请求: " + net_error_text(st.failure())};
    }
    // The end of the stream marks the end of the request; without it the primary would keep
    // reading until request_read_limit.
    if (auto st = net::shutdown_write(*conn); !st) return Error{"无法完成窗口请求发送: " + net_error_text(st.failure())};
    auto reply = net::read_to_end(*conn, {.idle = times.reply_read_limit});
    if (!reply) return Error{"无法读取实例响应: " + net_error_text(reply.failure())};
    if (!is_valid_utf8(*reply)) return Error{"无法读取实例响应: 响应不是有效的 UTF-8"};
    std::string_view answer = trim_white_space(*reply);
    if (answer == "0") return ok_status();
    if (answer.substr(0, 2) == "1:") return Error{std::string(answer.substr(2))};
    return Error{"已有 yat_web 实例返回了无效响应"};
}

std::string answer_request_bytes(std::string_view bytes, const Sender<ForwardedRequest>& requests,
                                 const ChannelTimes& times, const std::function<bool()>& ending) {
    constexpr auto kEnding = "1:主实例正在退出";
    // The serving thread reads up to kMaxRequestBytes + 1 bytes, so 1048576 bytes pass, while
    // 1048577 reveal an oversized request without the rest being read.
    if (bytes.size() > kMaxRequestBytes) return "1:JSON 参数超过 1 MB";
    if (!is_valid_utf8(bytes)) return "1:JSON 参数必须是 UTF-8";
    auto request = validate_request(bytes);
    if (!request) return "1:" + request.error();
    if (ending && ending()) return kEnding;
    auto [reply_tx, reply_rx] = make_reply_channel<Verdict>();
    if (!requests.send(ForwardedRequest{std::move(*request), std::move(reply_tx)})) return kEnding;
    // The ending loop neither runs nor drops what was posted: looked at
    // between short waits.
    const auto deadline = ChannelClock::now() + times.verdict_wait;
    for (;;) {
        const auto now = ChannelClock::now();
        if (now >= deadline) return "1:主实例处理窗口请求超时";
        // Waits of at most 50 ms let the ending check below run long before the deadline.
        auto verdict = reply_rx.recv_for(std::min<ChannelClock::duration>(deadline - now, std::chrono::milliseconds(50)));
        // The outer value says that a verdict came; the inner one is the failure text, so an
        // absent text gives "0" and "abc" gives "1:abc".
        if (verdict) return *verdict ? "1:" + **verdict : "0";
        if (verdict.status() == RecvStatus::Closed) return "1:主实例处理窗口请求超时";
        if (ending && ending()) return kEnding;
    }
}

void InstanceListener::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Set before the shutdown, so the woken thread finds it true and leaves its loop. Holding the
    // mutex also keeps that thread from closing the socket during the call below.
    stopped_ = true;
    net::shutdown_both(socket_);  // wakes the serving thread's accept
}

bool InstanceListener::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void InstanceListener::wait_answered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, limit, [this] { return !answering_; });
}

void serve_instance_connections(std::shared_ptr<InstanceListener> listener, Sender<ForwardedRequest> requests,
                                ChannelTimes times) {
    while (true) {
        auto conn = net::accept(listener->socket_);
        if (!conn) {
            std::lock_guard lock(listener->mutex_);
            // A failed accept ends the thread only after stop(); otherwise the next connection is
            // awaited.
            if (!listener->stopped_) continue;
            listener->socket_.close();
            return;
        }
        {
            std::lock_guard lock(listener->mutex_);
            listener->answering_ = true;
        }
        // One connection in all gets a bounded read, so an idle client cannot
        // hold up later starts.
        auto bytes = net::read_to_end(*conn, {.max_bytes = kMaxRequestBytes + 1,
                                              .deadline = net::Clock::now() + times.request_read_limit});
        std::string reply = bytes ? answer_request_bytes(*bytes, requests, times, [&] { return listener->stopped(); })
                                  : "1:读取窗口请求失败: " + net_error_text(bytes.failure());
        if (net::write_all(*conn, reply, net::Clock::now() + times.reply_read_limit)) {
            // Let the reply reach a client that is still sending before the
            // close: unread input would turn the close into a reset.
            net::shutdown_write(*conn);
            net::read_to_end(*conn, {.max_bytes = 16 * kMaxRequestBytes,
                                     .deadline = net::Clock::now() + std::chrono::milliseconds(500)});
        }
        // Closed before answering_ is cleared, so that wait_answered holds until this connection
        // is finished with.
        conn->close();
        {
            std::lock_guard lock(listener->mutex_);
            listener->answering_ = false;
        }
        listener->answered_.notify_all();
    }
}

void dispatch_forwarded_requests(Receiver<ForwardedRequest> requests, AppHandle app) {
    while (true) {
        auto item = requests.recv();
        if (!item) return;
        // Shared because both the posted task and the failure branch below need the sender.
        auto reply = std::make_shared<ReplySender<Verdict>>(std::move(item->reply));
        Status posted = app.post([reply, app, request = std::move(item->request)]() mutable {
            apply_forwarded_request(reply, app, std::move(request));
        });
        if (!posted) reply->send("主实例无法处理窗口请求: " + shell_error_text(posted.failure()));
    }
}

void apply_forwarded_request(std::shared_ptr<ReplySender<Verdict>> reply, AppHandle app, ValidatedRequest request) {
    // Must be read before the next line moves the request away.
    bool log = request.write_log || app_state(app).log_enabled.load();
    Status result = handle_window_request(app, std::move(request));
    if (!result) append_log_line(log, "请求处理失败: " + result.error());
    reply->send(result ? Verdict{} : Verdict{result.error()});
}

}  // namespace yat::web
