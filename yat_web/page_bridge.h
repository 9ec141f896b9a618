#pragma once
// The web-view side of a window: the handlers installed once per web view
// (token header, page messages, document title, navigation completed), the
// first navigation, and the navigations the program starts later.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "yat_web/app_state.h"
#include "yat_web/host_callback.h"
#include "yat_web/navigation_state.h"

namespace yat::web {

// What the handlers of one window keep.
struct WindowBridge {
    AppHandle app;
    std::string label;
    SharedNavigation navigation;
    SharedCallbackTarget callback_target;
    std::shared_ptr<std::atomic<bool>> close_notified;
};

// Installs the handlers and starts the first navigation; the error text is
// "无法初始化 WebView2: {}".
Status init_webview(platform::Window& window, const WindowBridge& bridge);
void register_webview_handlers(platform::WebView& view, const WindowBridge& bridge);
// The engine could not make the window's web view.
void webview_failed(const WindowBridge& bridge, const std::string& error);

void on_web_resource_requested(const SharedNavigation& navigation, platform::ResourceRequest& request);
void on_document_title_changed(const WindowBridge& bridge, const std::string& title);
void on_navigation_completed(const WindowBridge& bridge, platform::WebView& view,
                             const platform::NavigationCompleted& args);

// Stores the new navigation (flags reset) and opens `url`.
Status navigate_window(platform::Window& window, const SharedNavigation& navigation, const std::string& url,
                       std::optional<std::string> token, bool token_on_subrequests, bool title_follows_page);

}  // namespace yat::web
