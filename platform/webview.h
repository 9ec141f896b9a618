#pragma once
// A web view inside a window: navigation, page messages, scripts and the
// resource-request hook. Events are raised on the event-loop thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace yat::platform {

enum class WebErrorStatus {
    Unknown,
    CannotConnect,
    ConnectionAborted,
    HostNameNotResolved,
    Timeout,
    OperationCanceled,
    ServerError,
};

struct NavigationCompleted {
    bool is_success = false;
    WebErrorStatus error_status = WebErrorStatus::Unknown;
};

// One request of the page (document, script, style, image, fetch). The hook
// may add or replace headers before the request is sent.
struct ResourceRequest {
    std::string url;
    std::string kind;  // "document", "script", "stylesheet", "image", "fetch"
    std::vector<std::pair<std::string, std::string>> headers;

    void set_header(const std::string& name, const std::string& value);
};

// What a page posted with postMessage. A posted value that is not a string
// has no text (reading it as a string fails).
struct WebMessageReceived {
    std::optional<std::string> text;
    std::string json;    // the posted value as JSON
    std::string source;  // URL of the document that posted it

    Result<std::string> try_get_string() const;
};

class WebView {
public:
    using ResourceHandler = std::function<void(ResourceRequest&)>;
    using MessageHandler = std::function<void(const WebMessageReceived&)>;
    // The new title travels with the event, as a real engine's round trip
    // would bring it: keep it rather than asking the web view later.
    using TitleHandler = std::function<void(const std::string& title)>;
    // A script's result as JSON text ("null" when it gives none), or its error.
    using ScriptDone = std::function<void(const Result<std::string>& result)>;
    using CompletedHandler = std::function<void(const NavigationCompleted&)>;

    virtual ~WebView() = default;

    // Every request of the window, every resource kind.
    virtual Status add_resource_requested(ResourceHandler handler) = 0;
    virtual Status add_web_message_received(MessageHandler handler) = 0;
    virtual Status add_document_title_changed(TitleHandler handler) = 0;
    virtual Status add_navigation_completed(CompletedHandler handler) = 0;

    // Start a navigation; completion is reported later by the event.
    virtual Status navigate(const std::string& url) = 0;
    virtual Status navigate_to_string(const std::string& html) = 0;
    // Runs in the current document; `done`, when given, is called later on
    // the event-loop thread with the result (never before this returns).
    virtual Status execute_script(const std::string& script, ScriptDone done = {}) = 0;
    // The title of the last title-change event.
    virtual Result<std::string> document_title() = 0;
    // The engine's own switch for the page's sound. An engine without one
    // fails with ErrorKind::Unsupported; any other error is a failed switch.
    virtual Status set_muted(bool muted);
    // The page as the window shows it, as a PNG; `done` is called later on
    // the event-loop thread. A web view that renders nothing refuses.
    using CaptureDone = std::function<void(const Result<std::vector<std::uint8_t>>& png)>;
    virtual Status capture_preview(CaptureDone done);

    // For the window backend: the client area changed (physical pixels and
    // the window's scale factor), or the window is going away.
    virtual void put_bounds(std::int64_t width, std::int64_t height, double scale_factor);
    virtual void close();
};

}  // namespace yat::platform
