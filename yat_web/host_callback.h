#pragma once
// Notices to the host application: one compact JSON line per notice on a
// fresh loopback connection to the window's callback port. Nothing is read
// back and failed deliveries are dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/result.h"

namespace yat::web {

struct ValidatedRequest;

struct CallbackTarget {
    std::string callback_id;
    std::string callback_secret;
    std::uint16_t callback_port = 0;
};

// The window's target, shared with its handlers and senders; replaced on reuse.
using SharedCallbackTarget = std::shared_ptr<Guarded<std::optional<CallbackTarget>>>;

// A page's message to the host.
struct WebMessage {
    std::string msg_type;
    std::string message;
    std::string content;
};

// Present exactly when the request carries all three callback values.
std::optional<CallbackTarget> callback_target_from_request(const ValidatedRequest& request);

// {"callback_secret","callback_id","window_id","msg_type","message","content"} and "\n".
std::string callback_line(const CallbackTarget& target, const std::string& label, const WebMessage& message);

// One delivery on the calling thread.
Status send_callback(const CallbackTarget& target, const std::string& label, const WebMessage& message);
// On this thread / on a thread of its own; nothing when there is no target.
void send_callback_now(const SharedCallbackTarget& target, const std::string& label, const WebMessage& message);
void send_callback_async(const SharedCallbackTarget& target, const std::string& label, const WebMessage& message);

}  // namespace yat::web
