#pragma once
// The instance channel: a later start hands its request to the primary over
// 127.0.0.1:47653, one request per connection ("0" or "1:" and a message back).
// On the primary a listener thread reads and validates, a dispatcher thread
// posts each request to the event loop, where it is carried out.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "common/result.h"
#include "platform/net.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"

namespace yat::web {

inline constexpr std::uint16_t kInstancePort = 47653;
inline constexpr std::size_t kMaxRequestBytes = 1048576;

// Absent on success, else the failure text.
using Verdict = std::optional<std::string>;

struct ForwardedRequest {
    ValidatedRequest request;
    ReplySender<Verdict> reply;
};

// Time limits of both sides; tests shorten them.
struct ChannelTimes {
    int connect_attempts = 20;
    std::chrono::milliseconds connect_limit{150};
    std::chrono::milliseconds connect_pause{50};
    std::chrono::milliseconds reply_read_limit{2000};
    std::chrono::milliseconds request_read_limit{2000};  // primary: one connection in all
    std::chrono::milliseconds verdict_wait{5000};
};

// The primary's listener on the instance port, shared by the thread that
// serves it and the end of the process.
class InstanceListener {
public:
    explicit InstanceListener(net::Socket socket) : socket_(std::move(socket)) {}

    // Once the primary has decided to end: connections are refused from now
    // on, so a start made while the process cleans up becomes the primary
    // instead of meeting a port that never answers. The serving thread ends.
    void stop();
    bool stopped() const;
    // Until the connection being served, if any, has its reply (at most
    // `limit`): the process must not end under a start that then reads an
    // empty reply.
    void wait_answered(std::chrono::milliseconds limit);

private:
    friend void serve_instance_connections(std::shared_ptr<InstanceListener>, Sender<ForwardedRequest>, ChannelTimes);
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool stopped_ = false;
    bool answering_ = false;
    net::Socket socket_;  // closed by the serving thread once stopped
};

// Client side: success, or the failure text for exit code 4; its kind is
// Refused when nobody listened on the port any more.
Status forward_to_primary(const net::Address& address, std::string_view text, const ChannelTimes& times = {});

// Primary side. The listener returns once stopped; the dispatcher returns
// when the request channel closes.
void serve_instance_connections(std::shared_ptr<InstanceListener> listener, Sender<ForwardedRequest> requests,
                                 ChannelTimes times = {});
void dispatch_forwarded_requests(Receiver<ForwardedRequest> requests, AppHandle app);
void apply_forwarded_request(std::shared_ptr<ReplySender<Verdict>> reply, AppHandle app, ValidatedRequest request);

// The reply for the bytes of one connection (without reading or writing it).
// Once `ending` is true the verdict is no longer awaited: the primary is
// ending and its event loop carries nothing out any more.
std::string answer_request_bytes(std::string_view bytes, const Sender<ForwardedRequest>& requests,
                                 const ChannelTimes& times, const std::function<bool()>& ending = {});

}  // namespace yat::web
