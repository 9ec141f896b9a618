#pragma once
// The simulated desktop: windows and web views that behave as the platform
// would, can fail on demand, and can be driven and read by tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sim/sim_window_state.h"
#include "platform/window.h"

namespace yat::platform::sim {

// What the desktop needs of the event loop that owns its windows.
struct LoopHooks {
    // Queue work on the event loop; false when the loop is gone.
    std::function<bool(std::function<void()>)> post;
    std::function<bool()> on_loop_thread;
    // Run events, raised on the loop thread.
    std::function<void(const std::string& label)> window_destroyed;
    std::function<void()> last_window_gone;
};

class SimWindow;
class SimWebView;
class SimControls;

// Makes the web view of a new window: `done` is called later on the loop
// thread with the view or the engine's error, as a real engine's controller
// creation completes. The simulated web view is the default; a real engine
// (platform/chromium) plugs in here while the windows stay simulated.
using WebViewCreated = std::function<void(Result<std::shared_ptr<WebView>>)>;
using WebViewFactory =
    std::function<void(const WindowSettings& settings, const SimWindowState& window, WebViewCreated done)>;

class SimDesktop : public WindowShell, public std::enable_shared_from_this<SimDesktop> {
public:
    static std::shared_ptr<SimDesktop> create(LoopHooks hooks);

    // WindowShell
    Result<std::shared_ptr<Window>> build_window(const WindowSettings& settings) override;
    std::shared_ptr<Window> find_window(const std::string& label) override;
    std::optional<Icon> default_window_icon() override;

    // --- failure on demand -------------------------------------------------
    // Operation names are the Window / WebView / WindowShell method names
    // ("build_window", "set_inner_size", "navigate", "with_webview", ...).
    // An empty label fails the operation for every window.
    void fail(const std::string& operation, const std::string& message, const std::string& label = "");
    void clear_failures();
    std::optional<std::string> failure(const std::string& operation, const std::string& label) const;

    // Replaces the simulated web view for windows built from now on.
    void set_webview_factory(WebViewFactory factory);

    // --- reading -------------------------------------------------------------
    std::vector<std::string> labels() const;
    std::optional<SimWindowState> state(const std::string& label) const;
    void set_default_scale_factor(double factor);
    void set_default_icon(std::optional<Icon> icon);

    // --- acting as user or page (from any thread; carried out on the loop) ---
    // Each returns once the loop has run the action, or an error.
    Status user_close(const std::string& label);
    Status user_set_state(const std::string& label, const std::string& what);  // minimize, maximize, restore, focus
    Status user_resize(const std::string& label, std::int64_t width, std::int64_t height);
    Status user_move(const std::string& label, std::int32_t x, std::int32_t y);
    Status set_scale_factor(const std::string& label, double factor);
    // The page posts a message; an empty source means the current document's URL.
    Status page_post_message(const std::string& label, WebMessageReceived message);
    Status page_set_title(const std::string& label, const std::string& title);
    // The page requests `url` (fetch/XHR); returns the request as sent.
    Result<SimRequestRecord> page_fetch(const std::string& label, const std::string& url);

    // Runs `work` on the loop and waits for it (at once on the loop thread).
    Status run_on_loop(std::function<void()> work);

    // Navigation workers still running; tests wait for none before they stop
    // the loop, so no worker is left inside the network code at process exit.
    std::atomic<int>& busy_workers() { return busy_workers_; }
    // Quiet: no navigation worker runs, and the loop has run the work posted
    // before (what the last worker left included). False after `limit`.
    bool wait_idle(std::chrono::milliseconds limit);

    // --- used by SimWindow / SimWebView --------------------------------------
    template <class F>
    auto with_state(const std::string& label, F&& f) -> bool {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        f(it->second.state);
        return true;
    }
    const LoopHooks& hooks() const { return hooks_; }
    void queue_destroy(const std::string& label);
    // The window's simulated web view; nullptr for none, a real engine's, or
    // one still being created.
    std::shared_ptr<SimWebView> webview_of(const std::string& label);
    // The window's child controls, made on first use; nullptr when the window is gone.
    std::shared_ptr<SimControls> controls_for(const std::string& label);
    // nullptr unless the window lives and its program made controls.
    std::shared_ptr<SimControls> existing_controls(const std::string& label);
    // The window's web view, ready or not (nullptr while being created).
    std::shared_ptr<WebView> any_webview_of(const std::string& label);
    Status with_webview(const std::string& label, Window::WebViewWork work, Window::WebViewFailed failed);
    // The window's client area or scale factor changed: its web view follows.
    void bounds_changed(const std::string& label);

private:
    explicit SimDesktop(LoopHooks hooks);
    void destroy(const std::string& label);
    void place_in_tree(const SimWindowState& s);

    void webview_created(const std::string& label, Result<std::shared_ptr<WebView>> created);
    void create_sim_webview(const WindowSettings& settings, WebViewCreated done);

    struct Waiting {
        Window::WebViewWork work;
        Window::WebViewFailed failed;
    };
    struct Entry {
        SimWindowState state;
        std::shared_ptr<SimWindow> window;
        std::shared_ptr<SimControls> controls;
        WindowHost host;
        std::shared_ptr<WebView> webview;         // once created
        std::shared_ptr<SimWebView> sim_webview;  // when it is the simulated one
        bool webview_pending = false;
        std::optional<std::string> webview_error;
        std::vector<Waiting> waiting;  // work asked for before the web view was ready
    };
    struct Failure {
        std::string message;
        std::string label;
    };

    LoopHooks hooks_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> windows_;
    std::multimap<std::string, Failure> failures_;
    double default_scale_ = 1.0;
    std::atomic<int> busy_workers_{0};
    std::optional<Icon> default_icon_;
    WebViewFactory factory_;
};

}  // namespace yat::platform::sim

namespace yat::platform {
class AppHandle;
class SimDialogs;
namespace sim {
// The desktop bound to the application's event loop (made on first use).
std::shared_ptr<SimDesktop> desktop_of(const AppHandle& app);
class SimWindowFrames;
// The process's simulated frames and dialogs (also reached as
// desktop_window_frame() and desktop_dialogs()).
SimWindowFrames& sim_frames();
}  // namespace sim
SimDialogs& sim_dialogs();
namespace sim {
}  // namespace sim
}  // namespace yat::platform
