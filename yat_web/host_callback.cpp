/*
 * Delivers window notices to the host as JSON lines over loopback. The shared target is first
 * copied under its lock, then send_callback connects, sets a write timeout and writes one line, on
 * the calling thread or a detached one. The copy keeps network waits outside the lock, and a
 * target replaced meanwhile does not alter a delivery under way.
 */
#include "yat_web/host_callback.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/json_writer.h"
#include "platform/net.h"
#include "yat_web/validate.h"

namespace yat::web {

std::optional<CallbackTarget> callback_target_from_request(const ValidatedRequest& request) {
    if (!request.callback_port || !request.callback_id || !request.callback_secret) return std::nullopt;
    return CallbackTarget{*request.callback_id, *request.callback_secret, *request.callback_port};
}

std::string callback_line(const CallbackTarget& target, const std::string& label, const WebMessage& message) {
    json::Writer w;
    w.begin_object()
        .member("callback_secret", target.callback_secret)
        .member("callback_id", target.callback_id)
        .member("window_id", label)
        .member("msg_type", message.msg_type)
        .member("message", message.message)
        .member("content", message.content)
        .end_object();
    return w.take() + "\n";
}

Status send_callback(const CallbackTarget& target, const std::string& label, const WebMessage& message) {
    auto socket = net::connect({"127.0.0.1", target.callback_port}, net::Millis(500));
    if (!socket) return make_error("无法连接 PySide 回调服务: " + socket.error());
    // The 500 ms above bounds the connect alone; without this timeout a host that stops reading
    // could block the caller in the write.
    if (auto st = net::set_write_timeout(*socket, net::Millis(1000)); !st) {
        return make_error("无法设置回调写入超时: " + st.error());
    }
    std::string line = callback_line(target, label, message);
    if (auto st = net::write_all(*socket, line); !st) return make_error("无法发送回调消息: " + st.error());
    return ok_status();
}

namespace {
// A null pointer, a broken lock and an empty optional all come out as no target, which both
// senders treat as nothing to do.
std::optional<CallbackTarget> copy_target(const SharedCallbackTarget& shared) {
    if (!shared) return std::nullopt;
    auto locked = shared->lock();
    if (!locked) return std::nullopt;
    return **locked;
}
}  // namespace

void send_callback_now(const SharedCallbackTarget& target, const std::string& label, const WebMessage& message) {
    if (auto copy = copy_target(target)) (void)send_callback(*copy, label, message);
}

void send_callback_async(const SharedCallbackTarget& target, const std::string& label, const WebMessage& message) {
    auto copy = copy_target(target);
    if (!copy) return;
    try {
        // The captures are copies because the detached thread can outlive the caller's arguments.
        std::thread([copy = *copy, label, message] { (void)send_callback(copy, label, message); }).detach();
    } catch (const std::system_error&) {
        // No thread: the notice is dropped; the process goes on.
    }
}

}  // namespace yat::web
