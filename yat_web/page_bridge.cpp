/*
 * Connects a window's web view to its shared navigation record. init_webview has the handlers
 * installed and the stored URL opened; from then on web-view events add the token header, pass on
 * messages and titles, and react to finished loads. navigate_window rewrites the record before it
 * navigates, so the handlers find the new token and flags when requests arrive. The record's lock
 * is released before the code here calls into the view or sends a callback.
 */
#include "yat_web/page_bridge.h"

#include "common/text.h"
#include "common/url.h"
#include "yat_web/bridge_script.h"
#include "yat_web/log.h"
#include "yat_web/page_messages.h"
#include "yat_web/window_creation.h"
#include "zh_texts/url_texts.h"

namespace yat::web {

Status init_webview(platform::Window& window, const WindowBridge& bridge) {
    // The handlers go in once the engine has made the web view, which may be
    // after this returns; navigations asked for meanwhile wait in order.
    auto st = window.with_webview([bridge](platform::WebView& view) { register_webview_handlers(view, bridge); },
                                  [bridge](const std::string& error) { webview_failed(bridge, error); });
    if (!st) return make_error("无法初始化 WebView2: " + st.error());
    return ok_status();
}

void webview_failed(const WindowBridge& bridge, const std::string& error) {
    // Too late to refuse the request: the failure is logged and the window
    // closed, so the host hears "close_win" as for any window that goes.
    log_line(app_state(bridge.app), "无法初始化 WebView2: " + error);
    // Looked up by label, because the window may already be gone when the failure arrives; then
    // there is nothing to close.
    if (auto window = platform::window_shell(bridge.app).find_window(bridge.label)) (void)window->close();
}

void register_webview_handlers(platform::WebView& view, const WindowBridge& bridge) {
    // Handlers live inside the web view, so the raw reference outlives them.
    platform::WebView* sender = &view;
    (void)view.add_resource_requested(
        [nav = bridge.navigation](platform::ResourceRequest& request) { on_web_resource_requested(nav, request); });
    (void)view.add_web_message_received(
        [bridge, sender](const platform::WebMessageReceived& args) { on_web_message(bridge, *sender, args); });
    (void)view.add_document_title_changed(
        [bridge](const std::string& title) { on_document_title_changed(bridge, title); });
    (void)view.add_navigation_completed([bridge, sender](const platform::NavigationCompleted& args) {
        on_navigation_completed(bridge, *sender, args);
    });
    std::string url;
    {
        // The inner scope drops the lock before navigate, whose requests lead to
        // on_web_resource_requested, which takes the same lock.
        auto state = bridge.navigation->lock();
        if (!state) return;  // the window keeps its blank page
        url = (*state)->url;
    }
    (void)view.navigate(url);
}

void on_web_resource_requested(const SharedNavigation& navigation, platform::ResourceRequest& request) {
    bool gets_header;
    std::optional<std::string> token;
    {
        auto state = navigation->lock();
        if (!state) return;
        // With token_on_subrequests set, every request qualifies. Without it only the first
        // request after a program-started navigation does, because that request clears
        // token_pending; the next finds both flags false and gets no header.
        gets_header = (*state)->token_on_subrequests || (*state)->token_pending;
        if (gets_header) (*state)->token_pending = false;
        // Copied under the lock so that the header can be set after release, whatever
        // navigate_window stores meanwhile.
        token = (*state)->token;
    }
    if (gets_header && token) request.set_header("token", *token);
}

void on_document_title_changed(const WindowBridge& bridge, const std::string& title) {
    {
        auto state = bridge.navigation->lock();
        if (!state || !(*state)->title_follows_page) return;
    }
    // Trimming only decides whether the title is blank; a title with visible text is passed on
    // with its spaces.
    std::string text = trim_white_space(title).empty() ? std::string("yat_web") : title;
    // apply_page_title is run on the loop thread. From another thread it is posted with its own
    // copies, as the bridge and title may be gone when it runs.
    if (bridge.app.on_loop_thread()) {
        apply_page_title(bridge.app, bridge.label, text);
    } else {
        (void)bridge.app.post([app = bridge.app, label = bridge.label, text] { apply_page_title(app, label, text); });
    }
}

void on_navigation_completed(const WindowBridge& bridge, platform::WebView& view,
                             const platform::NavigationCompleted& args) {
    bool notify = false;
    if (auto state = bridge.navigation->lock()) {
        // Tested and set under one lock, so only the first completion, successful or not, sends
        // "close_loading". navigate_window and a retry clear the flag, and the next completion
        // sends it again.
        if (!(*state)->loading_closed) {
            (*state)->loading_closed = true;
            notify = true;
        }
    }
    if (notify) send_callback_async(bridge.callback_target, bridge.label, WebMessage{"close_loading", "", ""});
    if (args.is_success) return;
    bool shown = false;
    if (auto state = bridge.navigation->lock()) shown = (*state)->error_page_shown;
    // A failure after the error page was shown is left alone; otherwise a failing error page would
    // load itself again and again.
    if (shown) return;
    // A cancelled navigation, such as one replaced by a newer one, is no page failure. Returning
    // before the flag is set leaves the error page available for a real failure later.
    if (args.error_status == platform::WebErrorStatus::OperationCanceled) return;
    if (auto state = bridge.navigation->lock()) (*state)->error_page_shown = true;
    (void)view.navigate_to_string(error_page_html());
}

Status navigate_window(platform::Window& window, const SharedNavigation& navigation, const std::string& url,
                       std::optional<std::string> token, bool token_on_subrequests, bool title_follows_page) {
    {
        auto state = navigation->lock();
        if (!state) return make_error(navigation_lock_error);
        NavigationState& s = **state;
        s.url = url;
        // An empty token also replaces the previous one with none, so the old token is not sent to
        // the new URL.
        s.token = token && !token->empty() ? std::move(token) : std::nullopt;
        s.token_on_subrequests = token_on_subrequests;
        s.title_follows_page = title_follows_page;
        s.token_pending = true;
        s.error_page_shown = false;
        s.loading_closed = false;
    }
    // Parsed only as a check; the view is given the text as it came.
    auto parsed = zh::parse_url(url);
    if (!parsed) return make_error("无法解析更新后的网页地址: " + parsed.error());
    // A web view still being made navigates once it is ready; only a
    // navigation started at once can report its refusal here.
    auto navigated = std::make_shared<Status>(ok_status());
    // The callback may run after this function has returned, so the result lives in a shared
    // Status instead of a local. If it has not run yet, the initial ok is what gets reported.
    auto st = window.with_webview([url, navigated](platform::WebView& view) { *navigated = view.navigate(url); });
    if (!st) return make_error("无法更新窗口网址: " + st.error());
    if (!*navigated) return make_error("无法更新窗口网址: " + navigated->error());
    return ok_status();
}

}  // namespace yat::web
