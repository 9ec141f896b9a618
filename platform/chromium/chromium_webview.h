#pragma once
// A web view on a page target of the program's headless Chromium. Every
// call and event runs on the event-loop thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chromium/browser.h"
#include "platform/webview.h"

namespace yat::platform::chromium {

// What the view tells the desktop that hosts it, for its state reports.
struct ViewReport {
    enum class Kind { NavigationStarted, NavigationFinished, Document, Title, Muted };
    Kind kind = Kind::Document;
    std::string url;      // started, document
    std::string outcome;  // finished: "success", "failed", "cancelled"
    std::string error;    // finished and failed: the engine's error text
    std::string title;
    bool muted = false;
};
using ViewReporter = std::function<void(const ViewReport&)>;

struct ViewSettings {
    std::vector<std::string> initialization_scripts;
    std::int64_t width = 800;  // the window's client area, physical pixels
    std::int64_t height = 600;
    double scale_factor = 1.0;
};

class ChromiumWebView : public WebView, public std::enable_shared_from_this<ChromiumWebView> {
public:
    using Created = std::function<void(Result<std::shared_ptr<WebView>>)>;
    // Opens a target and prepares it (interception, bindings, scripts, size);
    // `done` is called on the loop once it is ready or has failed.
    static void create(std::shared_ptr<Browser> browser, ViewSettings settings, ViewReporter report, Created done);
    ~ChromiumWebView() override;

    Status add_resource_requested(ResourceHandler handler) override;
    Status add_web_message_received(MessageHandler handler) override;
    Status add_document_title_changed(TitleHandler handler) override;
    Status add_navigation_completed(CompletedHandler handler) override;
    Status navigate(const std::string& url) override;
    Status navigate_to_string(const std::string& html) override;
    Status execute_script(const std::string& script, ScriptDone done = {}) override;
    Result<std::string> document_title() override;
    Status set_muted(bool muted) override;
    Status capture_preview(CaptureDone done) override;
    void put_bounds(std::int64_t width, std::int64_t height, double scale_factor) override;
    void close() override;

    // Test hook of the control channel: the page's renderer crashes.
    void crash_renderer();

private:
    ChromiumWebView(std::shared_ptr<Browser> browser, ViewSettings settings, ViewReporter report);
    void prepare(Created done);
    void on_event(const std::string& method, const json::Value& params);
    void call(const std::string& method, const std::string& params, Browser::Reply reply = {});
    Status usable() const;

    // Navigations: the program's, or the page's own (links, scripts).
    struct Navigation {
        std::uint64_t seq = 0;
        std::string loader_id;  // empty until the engine names it
        bool program = false;
        bool done = false;
        std::string url;  // the program's: what it asked the engine to open
        bool request_seen = false;  // its document's request has passed the hook
        // The navigation whose reply the engine still owes (the program's).
        std::shared_ptr<std::uint64_t> reply_for;
    };
    void start_navigation(const std::string& url, const std::string& shown_url);
    void cancel_current();
    void complete(bool success, WebErrorStatus status, const std::string& error);
    void bind_loader(const std::string& loader_id);
    void loaded(const std::string& loader_id);
    void engine_failed(const std::string& error);

    void on_request_paused(const json::Value& params);
    void on_binding(const json::Value& params);
    std::string frame_of_context(std::int64_t context) const;

    std::shared_ptr<Browser> browser_;
    ViewSettings settings_;
    ViewReporter report_;
    std::string target_;
    std::string session_;
    bool closed_ = false;
    bool dead_ = false;

    std::vector<ResourceHandler> resource_handlers_;
    std::vector<MessageHandler> message_handlers_;
    std::vector<TitleHandler> title_handlers_;
    std::vector<CompletedHandler> completed_handlers_;

    std::optional<Navigation> current_;
    std::uint64_t last_seq_ = 0;
    std::map<std::string, int> document_status_;  // loader -> HTTP status of its document
    std::vector<std::string> loads_seen_;          // loads that came before their loader was known
    std::map<std::int64_t, std::string> context_frames_;
    std::map<std::string, std::string> frame_urls_;
    std::optional<std::string> title_;
    std::int64_t title_context_ = -1;  // the document (execution context) that reported it
    std::optional<bool> muted_;  // once the program has set it
    std::string mute_script_;  // identifier of the script that carries the flag into new documents
};

// The engine's text for a failed load ("net::ERR_CONNECTION_REFUSED") as a status.
WebErrorStatus web_error_status(const std::string& error_text);

}  // namespace yat::platform::chromium
