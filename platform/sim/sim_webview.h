#pragma once
// The simulated web view: navigations fetch for real over loopback on a
// worker thread; every request passes the resource hook on the loop thread;
// events are raised on the loop thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_page_fetch.h"
#include "platform/sim/sim_window_state.h"
#include "platform/webview.h"

namespace yat::platform::sim {

class SimDesktop;

class SimWebView : public WebView, public std::enable_shared_from_this<SimWebView> {
public:
    SimWebView(std::weak_ptr<SimDesktop> desktop, std::string label);

    Status add_resource_requested(ResourceHandler handler) override;
    Status add_web_message_received(MessageHandler handler) override;
    Status add_document_title_changed(TitleHandler handler) override;
    Status add_navigation_completed(CompletedHandler handler) override;
    Status navigate(const std::string& url) override;
    Status navigate_to_string(const std::string& html) override;
    Status execute_script(const std::string& script, ScriptDone done = {}) override;
    Result<std::string> document_title() override;
    // Failures on demand: "mute_switch" (the engine has none) and "set_muted".
    Status set_muted(bool muted) override;

    // Loop thread: the page posts / retitles itself.
    void deliver_message(const WebMessageReceived& message);
    void page_title_changed(const std::string& title);
    // Worker thread: a request of the page through the hook, then fetched.
    Result<SimRequestRecord> page_request(const std::string& url, const std::string& kind);

    void mark_closed() { closed_ = true; }

private:
    Status check(const char* operation);
    void start(const std::string& url, std::optional<std::string> html);
    void run(std::uint64_t id, std::string url, std::optional<std::string> html);
    bool is_current(std::uint64_t id);
    // Loop thread parts of a navigation.
    void create_document(const std::string& url, const std::string& html);
    void finish(std::uint64_t id, bool success, WebErrorStatus status, const std::string& error);
    // Hook on the loop thread, then fetch here, for each hop of the
    // redirects met; nothing when the navigation is stale.
    struct Fetched {
        SimRequestRecord record;
        FetchResult result;
        std::string url;  // of the last hop: the document's address
    };
    std::optional<Fetched> request(std::uint64_t id, const std::string& url, const std::string& kind);
    std::optional<Fetched> request_once(std::uint64_t id, const std::string& url, const std::string& kind);

    std::weak_ptr<SimDesktop> desktop_;
    std::string label_;
    std::atomic<bool> closed_{false};

    // Loop thread only.
    std::vector<ResourceHandler> resource_handlers_;
    std::vector<MessageHandler> message_handlers_;
    std::vector<TitleHandler> title_handlers_;
    std::vector<CompletedHandler> completed_handlers_;

    std::mutex nav_mutex_;
    std::uint64_t current_ = 0;
    bool in_flight_ = false;
};

}  // namespace yat::platform::sim
